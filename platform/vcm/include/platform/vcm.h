// The video compression manager: compressors registered by type and handler
// FOUR-character codes, opened by the encoder, driven through state,
// compress-begin, compress and compress-end calls.
//
// The registry is process-wide (libDvrVcm.so). The product registers no
// compressor: in particular there is no "WMV3" (Windows Media Video 9) on
// this platform, and nothing else may be registered under that code except
// a test's own fake. ICOpen of a code nobody registered returns null.
//
// Calls on one open compressor are not serialised here; its user does that.
// Calls with a handle that is not open are refused (ICERR_BADHANDLE or 0).
#pragma once

#include "platform/gdi.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DVR_VCM_API __attribute__((visibility("default")))

typedef struct DvrCompressor* HIC;

#define DVR_FOURCC(a, b, c, d) \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))

#define ICTYPE_VIDEO DVR_FOURCC('v', 'i', 'd', 'c')

#define ICMODE_COMPRESS 1
#define ICMODE_DECOMPRESS 2
#define ICMODE_FASTDECOMPRESS 3
#define ICMODE_QUERY 4
#define ICMODE_FASTCOMPRESS 5

#define ICERR_OK 0
#define ICERR_UNSUPPORTED (-1)
#define ICERR_BADFORMAT (-2)
#define ICERR_MEMORY (-3)
#define ICERR_INTERNAL (-4)
#define ICERR_BADFLAGS (-5)
#define ICERR_BADPARAM (-6)
#define ICERR_BADSIZE (-7)
#define ICERR_BADHANDLE (-8)
#define ICERR_ERROR (-100)

// ICCompress flags in, and the key flag a compressor returns.
#define ICCOMPRESS_KEYFRAME 0x00000001u
#define AVIIF_KEYFRAME 0x00000010u

// What a compressor implements. `instance` is what open returned for one
// ICOpen; every other call gets it back. Results follow the calls below.
typedef struct DvrCompressorOps {
  void* (*open)(void* context, DWORD type, DWORD handler, UINT mode);
  void (*close)(void* instance);
  // state null: the state size. Otherwise copies up to size bytes of the
  // state and returns ICERR_OK.
  LRESULT (*get_state)(void* instance, void* state, DWORD size);
  // Returns the bytes taken, 0 when the state is refused.
  LRESULT (*set_state)(void* instance, const void* state, DWORD size);
  // `output` has `output_room` bytes for the header and any format data the
  // compressor appends; it may change the header (biSize included, at most
  // output_room).
  LRESULT (*compress_begin)
  (void* instance, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output, DWORD output_room);
  // Writes at most max_output bytes to output_data and sets
  // output_format->biSizeImage to the bytes written.
  LRESULT (*compress)
  (void* instance, DWORD flags, BITMAPINFOHEADER* output_format, void* output_data,
   DWORD max_output, const BITMAPINFOHEADER* input_format, const void* input_data, DWORD* key_flags,
   LONG frame_number, DWORD quality);
  LRESULT (*compress_end)(void* instance);
} DvrCompressorOps;

// Registers (or replaces) the compressor for a type and handler. `ops` and
// `context` must stay valid until it is unregistered. Returns FALSE for
// incomplete ops.
DVR_VCM_API BOOL DvrVcmRegisterCompressor(DWORD type, DWORD handler, const DvrCompressorOps* ops,
                                          void* context);
// Removes it; compressors already open stay usable until closed.
DVR_VCM_API BOOL DvrVcmUnregisterCompressor(DWORD type, DWORD handler);

DVR_VCM_API HIC ICOpen(DWORD type, DWORD handler, UINT mode);
DVR_VCM_API LRESULT ICClose(HIC hic);

// state null: returns the state size (0 when there is none or the handle is
// bad). Otherwise fills up to size bytes and returns ICERR_OK.
DVR_VCM_API LRESULT ICGetState(HIC hic, void* state, DWORD size);
#define ICGetStateSize(hic) ((DWORD)ICGetState((hic), NULL, 0))
// Returns the bytes the compressor took, 0 on failure.
DVR_VCM_API LRESULT ICSetState(HIC hic, const void* state, DWORD size);

// `output` has `output_room` bytes (at least the 40-byte header): a
// compressor may append format data behind the header. The output image
// size in `output` at this call bounds every later frame's output.
DVR_VCM_API LRESULT ICCompressBegin(HIC hic, const BITMAPINFOHEADER* input,
                                    BITMAPINFOHEADER* output, DWORD output_room);

// Compresses one frame into output_data, which must hold the output image
// size given at ICCompressBegin. On ICERR_OK output_format->biSizeImage is
// the compressed length and *key_flags holds AVIIF_KEYFRAME for a key frame.
// ckid, frame_size, previous_format and previous are accepted and unused.
DVR_VCM_API LRESULT ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* output_format,
                               void* output_data, const BITMAPINFOHEADER* input_format,
                               const void* input_data, DWORD* ckid, DWORD* key_flags,
                               LONG frame_number, DWORD frame_size, DWORD quality,
                               const BITMAPINFOHEADER* previous_format, const void* previous);
DVR_VCM_API LRESULT ICCompressEnd(HIC hic);

#ifdef __cplusplus
}
#endif
