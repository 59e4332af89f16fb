// The AVI file interface the recorder's AVI writers are written against:
// a file opened for writing, streams created on it, one format per stream,
// samples appended in order, and everything written out when the last
// reference (the file's or one of its streams') is released.
//
// Files are standard RIFF AVI: a head of exactly 2048 bytes (hdrl with avih
// and one strl per stream, padded with JUNK, then the movi list's own
// header), the movi chunks from offset 2048, then idx1 with the key-frame
// flags (every chunk of an audio stream is a key frame). The head is
// rewritten whenever a stream or a format is added, and the sizes are
// patched at release; while a file is being written its RIFF and movi sizes
// are 0 ("to the end of the file"), so a file cut off by a crash still reads
// up to its last chunk.
//
// A file open for writing holds an exclusive flock, which the record store's
// cleanup respects. Files stay AVI 1.0: a write that would take the file,
// with its index, past 2 GiB is refused with AVIERR_ERROR and leaves the
// file whole.
//
// Handles are opaque and never reused; a null, released or foreign handle
// is refused (AVIERR_BADHANDLE, or 0 from the release calls). All calls are
// thread-safe; calls on one file are serialised.
#pragma once

#include "platform/gdi.h"  // BITMAPINFOHEADER, the video streams' format
#include "platform/types.h"
#include "platform/wave_format.h"  // WAVEFORMATEX, the audio streams' format

#ifdef __cplusplus
extern "C" {
#endif

typedef LONG HRESULT;
typedef struct DvrAviFile* PAVIFILE;
typedef struct DvrAviStream* PAVISTREAM;
typedef const void* LPCLSID;  // file handler class: ignored, there is one

#define mmioFOURCC(a, b, c, d) \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
#define streamtypeVIDEO mmioFOURCC('v', 'i', 'd', 's')
#define streamtypeAUDIO mmioFOURCC('a', 'u', 'd', 's')

#define S_OK ((HRESULT)0)
#define AVIERR_OK ((HRESULT)0)
#define AVIERR_UNSUPPORTED ((HRESULT)0x80044065)
#define AVIERR_BADFORMAT ((HRESULT)0x80044066)
#define AVIERR_MEMORY ((HRESULT)0x80044067)
#define AVIERR_BADPARAM ((HRESULT)0x8004406A)
#define AVIERR_BADSIZE ((HRESULT)0x8004406B)
#define AVIERR_BADHANDLE ((HRESULT)0x8004406C)
#define AVIERR_FILEWRITE ((HRESULT)0x8004406E)
#define AVIERR_FILEOPEN ((HRESULT)0x8004406F)
#define AVIERR_COMPRESSOR ((HRESULT)0x80044070)
#define AVIERR_ERROR ((HRESULT)0x800440C7)

// AVIFileOpen modes. Only writing is offered: OF_WRITE | OF_CREATE creates
// the file or empties an existing one.
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_CREATE 0x1000

// AVIStreamWrite flags; also the idx1 flag of a key frame.
#define AVIIF_KEYFRAME 0x00000010

// What a stream is made with. dwLength, dwEditCount and
// dwFormatChangeCount are the writer's to count and ignored on creation.
typedef struct AVISTREAMINFO {
  DWORD fccType;     // streamtypeVIDEO or streamtypeAUDIO
  DWORD fccHandler;  // FOURCC of the codec, e.g. "Z264"
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;  // time base: dwRate / dwScale samples a second
  DWORD dwRate;
  DWORD dwStart;
  DWORD dwLength;
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;  // raised to the largest sample written
  DWORD dwQuality;
  DWORD dwSampleSize;  // 0: one chunk per sample (video); else bytes a sample
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
} AVISTREAMINFO;

// Component object library: nothing to set up on this platform.
HRESULT CoInitialize(void* reserved);
void CoUninitialize(void);

// The AVI file library needs no set-up either; the calls exist so that
// writers pair them as they do on any platform.
void AVIFileInit(void);
void AVIFileExit(void);

// Opens `path` for writing (mode OF_WRITE | OF_CREATE, other bits ignored).
// AVIERR_UNSUPPORTED for a mode without OF_WRITE; AVIERR_FILEOPEN when the
// file cannot be made or another writer holds it; AVIERR_FILEWRITE when its
// head cannot be written (nothing is left behind then).
HRESULT AVIFileOpen(PAVIFILE* file, const char* path, UINT mode, LPCLSID handler);

// Drops the caller's reference; the file is finished and closed once its
// streams are released too. Returns the references left (0 for a bad
// handle).
ULONG AVIFileRelease(PAVIFILE file);

// Adds a stream ('vids' or 'auds', else AVIERR_UNSUPPORTED; a scale or rate
// of 0 is AVIERR_BADPARAM); its chunks are "NNdc" or "NNwb" with NN its
// number in creation order.
HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, AVISTREAMINFO* info);

// Sets the stream's format: at least a BITMAPINFOHEADER (and no less than
// its biSize) for video, a WAVEFORMATEX of at least 16 bytes (18 + cbSize
// when cbSize is given) for audio, else AVIERR_BADFORMAT. A format may be
// replaced until the first sample (then AVIERR_UNSUPPORTED); AVIERR_BADSIZE
// when the head has no room left for it. `position` must be 0; a null
// format is AVIERR_BADPARAM.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, void* format, LONG format_bytes);

// Appends `samples` samples at `start`, which must be the stream's length
// (AVIERR_BADPARAM otherwise, as for one chunk holding more than one sample
// of a video stream or bytes that are not whole samples of an audio one).
// AVIERR_BADFORMAT before a format is set; AVIERR_FILEWRITE when the disk
// refuses the chunk, which is then not in the file.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, void* buffer, LONG buffer_bytes,
                       DWORD flags, LONG* samples_written, LONG* bytes_written);

// Drops the stream's handle. Returns the references left (0).
ULONG AVIStreamRelease(PAVISTREAM stream);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(AVISTREAMINFO) == 140);
#endif
