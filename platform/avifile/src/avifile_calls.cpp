// The interface calls over the writer, and the handles they hand out.
//
// A handle is a number from one counter, never reused, so a released
// handle cannot come back to life as someone else's file. A file counts
// one reference for its handle and one per stream; the last release
// finishes it, as the interface's reference counting does.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "avi_writer.h"
#include "platform/avifile.h"

namespace dvr {
namespace {

// The count is guarded by the mutex of Handles, not by the writer's own lock, and starts at 1 for
// the file handle.
struct OpenFile {
  AviWriter writer;
  ULONG references = 1;
};

// The shared pointer keeps the file's memory alive for a call in progress, even if another thread
// releases the last handle meanwhile.
struct StreamEntry {
  std::shared_ptr<OpenFile> file;
  int number = 0;
};

// Files and streams draw their numbers from one counter but live in separate maps, so a stream
// handle passed as a file is simply not found, and the other way round.
class Handles {
 public:
  PAVIFILE AddFile(std::shared_ptr<OpenFile> file) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uintptr_t id = next_id_++;
    files_[id] = std::move(file);
    return reinterpret_cast<PAVIFILE>(id);
  }

  PAVISTREAM AddStream(const std::shared_ptr<OpenFile>& file, int number) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uintptr_t id = next_id_++;
    streams_[id] = StreamEntry{file, number};
    ++file->references;
    return reinterpret_cast<PAVISTREAM>(id);
  }

  // Returns a copy of the pointer, so the caller can use the file after the lock is gone.
  std::shared_ptr<OpenFile> File(PAVIFILE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = files_.find(reinterpret_cast<uintptr_t>(handle));
    return it == files_.end() ? nullptr : it->second;
  }

  bool Stream(PAVISTREAM handle, StreamEntry* entry) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = streams_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == streams_.end()) return false;
    *entry = it->second;
    return true;
  }

  // Drop the handle; the last reference finishes the file (outside the
  // lock: finishing writes the index).
  ULONG ReleaseFile(PAVIFILE handle) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = files_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == files_.end()) return 0;
    std::shared_ptr<OpenFile> file = std::move(it->second);
    files_.erase(it);
    // The result is what still holds the file: with three streams open, releasing the file handle
    // returns 3.
    return Unref(std::move(file), &lock);
  }

  ULONG ReleaseStream(PAVISTREAM handle) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = streams_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == streams_.end()) return 0;
    std::shared_ptr<OpenFile> file = std::move(it->second.file);
    streams_.erase(it);
    Unref(std::move(file), &lock);
    return 0;  // the stream's own count
  }

 private:
  // Takes over a held lock and lets go of it before Finish. The count is read while locked. A call
  // that looked its handle up earlier either completes before Finish or finds the writer closed
  // and gets AVIERR_BADHANDLE, since the writer's lock orders them.
  ULONG Unref(std::shared_ptr<OpenFile> file, std::unique_lock<std::mutex>* lock) {
    const ULONG left = --file->references;
    lock->unlock();
    if (left == 0) file->writer.Finish();
    return left;
  }

  std::mutex mutex_;
  // Starting at 1 keeps 0 out of use, so a null handle never matches an entry.
  uintptr_t next_id_ = 1;
  std::unordered_map<uintptr_t, std::shared_ptr<OpenFile>> files_;
  std::unordered_map<uintptr_t, StreamEntry> streams_;
};

Handles& TheHandles() {
  static Handles* handles = new Handles;  // outlives writers released at exit
  return *handles;
}

}  // namespace
}  // namespace dvr

using dvr::OpenFile;
using dvr::StreamEntry;
using dvr::TheHandles;

// These four have nothing to prepare or tear down: the handle table builds itself on first use,
// and files are finished by their releases, not by AVIFileExit.
HRESULT CoInitialize(void*) { return S_OK; }
void CoUninitialize(void) {}
void AVIFileInit(void) {}
void AVIFileExit(void) {}

HRESULT AVIFileOpen(PAVIFILE* file, const char* path, UINT mode, LPCLSID) {
  if (file == nullptr) return AVIERR_BADPARAM;
  *file = nullptr;
  if (path == nullptr) return AVIERR_BADPARAM;
  // Only the write bit is examined; the writer creates the file or empties an existing one either
  // way.
  if ((mode & OF_WRITE) == 0) return AVIERR_UNSUPPORTED;
  auto open_file = std::make_shared<OpenFile>();
  const HRESULT result = open_file->writer.Open(path);
  // The unopened writer is destroyed here, and its Finish returns at once because no descriptor is
  // held.
  if (result != AVIERR_OK) return result;
  *file = TheHandles().AddFile(std::move(open_file));
  return AVIERR_OK;
}

ULONG AVIFileRelease(PAVIFILE file) { return TheHandles().ReleaseFile(file); }

HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, AVISTREAMINFO* info) {
  // Cleared before any check, so every refusal leaves a null handle. The file handle is checked
  // ahead of the other arguments and decides the code when several are bad.
  if (stream != nullptr) *stream = nullptr;
  std::shared_ptr<OpenFile> open_file = TheHandles().File(file);
  if (!open_file) return AVIERR_BADHANDLE;
  if (stream == nullptr || info == nullptr) return AVIERR_BADPARAM;
  int number = 0;
  const HRESULT result = open_file->writer.AddStream(*info, &number);
  if (result != AVIERR_OK) return result;
  *stream = TheHandles().AddStream(open_file, number);
  return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, void* format, LONG format_bytes) {
  StreamEntry entry;
  if (!TheHandles().Stream(stream, &entry)) return AVIERR_BADHANDLE;
  // One format covers the whole stream, so only position 0 is accepted.
  if (position != 0) return AVIERR_UNSUPPORTED;
  return entry.file->writer.SetFormat(entry.number, format, format_bytes);
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, void* buffer, LONG buffer_bytes,
                       DWORD flags, LONG* samples_written, LONG* bytes_written) {
  // The counts start at 0 and are filled in only on success. A chunk is stored whole or not at
  // all, so no partial count arises.
  if (samples_written != nullptr) *samples_written = 0;
  if (bytes_written != nullptr) *bytes_written = 0;
  StreamEntry entry;
  if (!TheHandles().Stream(stream, &entry)) return AVIERR_BADHANDLE;
  const HRESULT result =
      entry.file->writer.Write(entry.number, start, samples, buffer, buffer_bytes, flags);
  if (result == AVIERR_OK) {
    if (samples_written != nullptr) *samples_written = samples;
    if (bytes_written != nullptr) *bytes_written = buffer_bytes;
  }
  return result;
}

ULONG AVIStreamRelease(PAVISTREAM stream) { return TheHandles().ReleaseStream(stream); }
