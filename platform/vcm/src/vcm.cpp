// The compressor registry and the calls on open compressors.
#include "platform/vcm.h"

#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

// One opened compressor. It keeps its own copy of the ops, so replacing or removing the registry
// entry does not affect it.
struct DvrCompressor {
  DvrCompressorOps ops;
  void* instance = nullptr;
  // Set by a successful ICCompressBegin and cleared by ICCompressEnd; ICCompress refuses to run
  // without it.
  bool begun = false;
  DWORD max_output = 0;  // the output image size announced at compress-begin
};

namespace {

struct Entry {
  DvrCompressorOps ops;
  void* context;
};

// Guards both the registry and the set of open handles. It is not recursive and is not held while
// a compressor's function runs, so such a function may itself call into this manager.
std::mutex g_mutex;

// The map is allocated once and never freed, so it stays usable while other static objects are
// being destroyed. Callers hold g_mutex.
std::map<std::pair<DWORD, DWORD>, Entry>& Registry() {
  static auto* registry = new std::map<std::pair<DWORD, DWORD>, Entry>;
  return *registry;
}

std::unordered_set<DvrCompressor*>& OpenSet() {
  static auto* open = new std::unordered_set<DvrCompressor*>;
  return *open;
}

// FOUR-character codes of handlers compare without regard to ASCII case
// ("wmv3" names the same compressor as "WMV3").
DWORD UpperFourcc(DWORD code) {
  DWORD out = 0;
  for (int i = 0; i < 4; ++i) {
    BYTE c = BYTE(code >> (8 * i));
    // Only the letters a to z change, byte by byte: 'v' is 0x76 and becomes 0x56, while digits
    // such as the 3 in "wmv3" pass through.
    if (c >= 'a' && c <= 'z') c = BYTE(c - 'a' + 'A');
    out |= DWORD(c) << (8 * i);
  }
  return out;
}

// Every function is required, which lets the calls below use the pointers without testing them.
bool OpsComplete(const DvrCompressorOps* ops) {
  return ops != nullptr && ops->open && ops->close && ops->get_state && ops->set_state &&
         ops->compress_begin && ops->compress && ops->compress_end;
}

// The handle is looked up by its pointer value and not dereferenced, so a closed handle can be
// tested. The lock ends on return, so the caller must not let another thread close the handle
// while the result is in use.
DvrCompressor* Live(HIC hic) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return OpenSet().count(hic) ? hic : nullptr;
}

}  // namespace

BOOL DvrVcmRegisterCompressor(DWORD type, DWORD handler, const DvrCompressorOps* ops,
                              void* context) {
  if (!OpsComplete(ops)) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  Registry()[{UpperFourcc(type), UpperFourcc(handler)}] = Entry{*ops, context};
  return TRUE;
}

BOOL DvrVcmUnregisterCompressor(DWORD type, DWORD handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Registry().erase({UpperFourcc(type), UpperFourcc(handler)}) ? TRUE : FALSE;
}

HIC ICOpen(DWORD type, DWORD handler, UINT mode) {
  // The entry is copied under the lock, so the open function can run after the lock is released
  // even if the registration changes meanwhile.
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Registry().find({UpperFourcc(type), UpperFourcc(handler)});
    if (it == Registry().end()) return nullptr;
    entry = it->second;
  }
  // The compressor gets the codes as the caller wrote them, not the upper-case form used as the
  // key.
  void* instance = entry.ops.open(entry.context, type, handler, mode);
  if (instance == nullptr) return nullptr;
  auto* hic = new DvrCompressor;
  hic->ops = entry.ops;
  hic->instance = instance;
  std::lock_guard<std::mutex> lock(g_mutex);
  OpenSet().insert(hic);
  return hic;
}

LRESULT ICClose(HIC hic) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Removing the handle from the set comes first, so of two closing calls just one reaches close
    // and delete; the other gets ICERR_BADHANDLE.
    if (!OpenSet().erase(hic)) return ICERR_BADHANDLE;
  }
  hic->ops.close(hic->instance);
  delete hic;
  return ICERR_OK;
}

LRESULT ICGetState(HIC hic, void* state, DWORD size) {
  DvrCompressor* c = Live(hic);
  // A size query has no room for an error code, as its result is read as a length, so a bad handle
  // gives 0 there.
  if (c == nullptr) return state == nullptr ? 0 : ICERR_BADHANDLE;
  return c->ops.get_state(c->instance, state, state == nullptr ? 0 : size);
}

LRESULT ICSetState(HIC hic, const void* state, DWORD size) {
  DvrCompressor* c = Live(hic);
  if (c == nullptr) return 0;
  return c->ops.set_state(c->instance, state, size);
}

LRESULT ICCompressBegin(HIC hic, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output,
                        DWORD output_room) {
  DvrCompressor* c = Live(hic);
  if (c == nullptr) return ICERR_BADHANDLE;
  if (input == nullptr || output == nullptr || output_room < sizeof(BITMAPINFOHEADER)) {
    return ICERR_BADPARAM;
  }
  // The size is saved before the call because the compressor may rewrite the output header, and
  // the limit must be the one the caller announced.
  const DWORD announced = output->biSizeImage;
  LRESULT result = c->ops.compress_begin(c->instance, input, output, output_room);
  if (result != ICERR_OK) return result;
  // biSize may grow past the 40-byte header for format data but not past the room given: with 40
  // bytes of room, a claim of 100 is refused.
  if (output->biSize < sizeof(BITMAPINFOHEADER) || output->biSize > output_room) {
    return ICERR_BADFORMAT;
  }
  c->begun = true;
  c->max_output = announced;
  return ICERR_OK;
}

LRESULT ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* output_format, void* output_data,
                   const BITMAPINFOHEADER* input_format, const void* input_data, DWORD* ckid,
                   DWORD* key_flags, LONG frame_number, DWORD frame_size, DWORD quality,
                   const BITMAPINFOHEADER* previous_format, const void* previous) {
  DvrCompressor* c = Live(hic);
  if (c == nullptr) return ICERR_BADHANDLE;
  if (!c->begun) return ICERR_ERROR;
  if (output_format == nullptr || output_data == nullptr || input_format == nullptr ||
      input_data == nullptr) {
    return ICERR_BADPARAM;
  }
  DWORD local_flags = 0;
  // A caller may pass null for the key flags; the compressor still gets a valid place to write.
  DWORD* flags_out = key_flags != nullptr ? key_flags : &local_flags;
  LRESULT result = c->ops.compress(c->instance, flags, output_format, output_data, c->max_output,
                                   input_format, input_data, flags_out, frame_number, quality);
  // With 64 bytes announced, a reported length of 64 passes and 65 is turned into an error.
  if (result == ICERR_OK && output_format->biSizeImage > c->max_output) {
    // A compressor that claims more than the room it was given has written
    // past the caller's buffer or lies about the length; neither is a frame.
    output_format->biSizeImage = 0;
    return ICERR_INTERNAL;
  }
  return result;
}

LRESULT ICCompressEnd(HIC hic) {
  DvrCompressor* c = Live(hic);
  if (c == nullptr) return ICERR_BADHANDLE;
  // Ending without a begin counts as success and does not reach the compressor.
  if (!c->begun) return ICERR_OK;
  // The flag is cleared before the call, so compression stays refused even when the compressor
  // reports a failure.
  c->begun = false;
  return c->ops.compress_end(c->instance);
}
