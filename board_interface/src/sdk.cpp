#include "sdk.h"

#include <algorithm>
#include <exception>
#include <new>

#include "channel.h"
#include "enumeration.h"
#include "platform/kernel.h"
#include "registry.h"
#include "saa713x_device.h"
#include "sources.h"
#include "sub_device.h"
#include "worker_threads.h"

namespace corvak {
namespace {

// Most callback threads a caller may ask for.
constexpr uint32_t kMaxCallbackThreads = 64;

// Runs one shut-down stage; an exception ends that stage only. "Everything"
// here means C++ exceptions: the stage's own code raises nothing else.
template <typename Stage>
void Guarded(Stage&& stage) {
  try {
    stage();
  } catch (...) {
  }
}

// Takes the list's elements from the last, one by one.
template <typename T, typename Release>
void FromLast(std::vector<T*>& list, Release&& release) {
  while (!list.empty()) {
    T* item = list.back();
    list.pop_back();
    release(item);
  }
}

template <typename Thread>
void StopThreads(std::vector<Thread*>& threads) {
  FromLast(threads, [](Thread* t) {
    t->Stop(0xFFFFFFFFu);
    t->ResetInstanceCount();
    delete t;
  });
}

// Creates count threads (a thread object that cannot be made is skipped),
// deals the sources and starts them; a thread that fails to start is
// deleted. The threads that run stay in the list.
template <typename Thread>
void BuildThreads(uint32_t count, const std::vector<SourceBase*>* sources, std::vector<Thread*>& list) {
  std::vector<Thread*> made;
  for (uint32_t i = 0; i < count; ++i) {
    Thread* t = new (std::nothrow) Thread();
    if (t) made.push_back(t);
  }
  if (sources) DealSources(*sources, made);
  for (Thread* t : made) {
    if (t->Start()) {
      list.push_back(t);
    } else {
      delete t;
    }
  }
}

}  // namespace

int InitSdk() {
  Registry& r = TheRegistry();
  if (r.initialised) return 1;
  r.SetBufferType(ReadSetting("buffer_type", r.buffer_type));
  r.initialised = true;
  EnumerateBoards();
  return 1;
}

int GetChannelCount() {
  Registry& r = TheRegistry();
  if (r.devices.empty()) {
    SetLastError(ZR_ERR_NOTHING);
    return 0;
  }
  if (!r.channels.empty()) {
    SetLastError(ZR_OK);
    return int(r.channels.size());
  }
  for (Saa713xDevice* device : r.devices) {
    if (!device->CreateSources()) {
      SetLastError(ZR_ERR_SOURCES);
      return 0;
    }
  }

  // Counts are read unsigned, so a negative value asks for very many.
  uint32_t want_video = uint32_t(ReadSetting("vsource_thread_num", 1));
  uint32_t want_audio = uint32_t(ReadSetting("asource_thread_num", 1));
  int callback_setting = ReadSetting("callback_thread_num", 1);
  uint32_t want_callback = uint32_t(std::clamp<int>(callback_setting, 1, int(kMaxCallbackThreads)));
  uint32_t want_assist = uint32_t(ReadSetting("assist_thread_num", 1));

  // Video-source threads: every one must be made and started.
  uint32_t video_count = std::min<uint32_t>(want_video, uint32_t(r.video_sources.size()));
  if (video_count == 0 && !r.video_sources.empty()) {
    // No thread would ever poll the video sources.
    SetLastError(ZR_ERR_THREAD_START);
    return 0;
  }
  {
    std::vector<VideoSourceThread*> made;
    for (uint32_t i = 0; i < video_count; ++i) {
      auto* t = new (std::nothrow) VideoSourceThread();
      if (!t) {
        for (auto* m : made) r.video_source_threads.push_back(m);
        SetLastError(ZR_ERR_THREAD_OBJECT);
        return 0;
      }
      made.push_back(t);
    }
    r.video_source_threads = made;
    DealSources(r.video_sources, r.video_source_threads);
    for (VideoSourceThread* t : r.video_source_threads) {
      if (!t->Start()) {
        SetLastError(ZR_ERR_THREAD_START);
        return 0;
      }
    }
  }

  uint32_t audio_count = std::min<uint32_t>(want_audio, uint32_t(r.audio_sources.size()));
  BuildThreads(audio_count, &r.audio_sources, r.audio_source_threads);
  if (audio_count > 0 && r.audio_source_threads.empty()) {
    SetLastError(ZR_ERR_THREAD_START);
    return 0;
  }

  BuildThreads<CallbackThread>(want_callback, nullptr, r.callback_threads);
  if (r.callback_threads.empty()) {
    SetLastError(ZR_ERR_THREAD_START);
    return 0;
  }

  uint32_t assist_count = std::min<uint32_t>(want_assist, uint32_t(r.video_sources.size()));
  BuildThreads(assist_count, &r.video_sources, r.assist_threads);
  if (r.assist_threads.empty()) {
    SetLastError(ZR_ERR_THREAD_START);
    return 0;
  }

  SetLastError(ZR_OK);
  return int(r.channels.size());
}

void UninitSdk() {
  Registry& r = TheRegistry();
  // The sources are stopped by their own threads, which apply the request
  // and stop every source when they end (stage 3); a source still running
  // after that is stopped when it is released (stage 6).
  Guarded([&] {
    for (SourceBase* s : r.audio_sources) s->RequestState(kStopRequested);
    for (SourceBase* s : r.video_sources) s->RequestState(kStopRequested);
  });
  Guarded([&] {
    for (CaptureChannel* c : r.channels) c->SetStateBits(0xFFFFFFFFu, false);
  });
  Guarded([&] {
    StopThreads(r.assist_threads);
    StopThreads(r.video_source_threads);
    StopThreads(r.audio_source_threads);
    StopThreads(r.callback_threads);
  });
  // With the threads gone, a source still running (one no thread served)
  // stops here, while its channels exist.
  Guarded([&] {
    for (auto* list : {&r.audio_sources, &r.video_sources}) {
      for (SourceBase* s : *list) {
        s->ApplyRequest();
        if (s->GetState() != kIdle) s->Stop();
      }
    }
  });
  // No buffer may be popped after its source is gone, and no wake event
  // outlives its thread.
  Guarded([&] {
    r.video_queue.Clear();
    r.audio_queue.Clear();
  });
  Guarded([&] {
    FromLast(r.channels, [](CaptureChannel* c) {
      c->ReleaseAll();
      delete c;
    });
  });
  Guarded([&] { Sleep(40); });
  Guarded([&] {
    auto release = [](SourceBase* s) {
      s->Detach();
      delete s;
    };
    FromLast(r.video_sources, release);
    FromLast(r.audio_sources, release);
  });
  Guarded([&] {
    FromLast(r.devices, [](Saa713xDevice* d) {
      d->Close();
      delete d;
    });
  });
  Guarded([&] {
    FromLast(r.boards, [](BoardInfo* b) {
      delete static_cast<const BoardLocation*>(b->location);
      delete b;
    });
  });
  Guarded([&] {
    auto free_sub = [](SubDevice* s) { delete s; };
    FromLast(r.video_sub_devices, free_sub);
    FromLast(r.audio_sub_devices, free_sub);
  });
  r.pair_holder = nullptr;
  r.audio_block_capacity = 0;
  r.initialised = false;
  SetLastError(ZR_OK);
}

}  // namespace corvak
