// Wave-out as the listening player uses it: open the default output with a
// PCM format and a function callback, prepare headers, queue them, reset,
// pause and close. Played over SDL2 audio; the callback gets WOM_DONE for
// every finished header on SDL's audio thread (WOM_OPEN and WOM_CLOSE on the
// thread that opens and closes). The headers and their data belong to the
// caller and must stay put while queued.
#pragma once

#include <stdint.h>

#include "platform/types.h"
#include "platform/wave_format.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT MMRESULT;
typedef uintptr_t DWORD_PTR;
typedef struct DvrWaveOut* HWAVEOUT;

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u

#define WAVE_MAPPER ((UINT)-1)
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_FUNCTION 0x00030000u

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_INQUEUE 0x00000010u

#define WOM_OPEN 0x3BBu
#define WOM_CLOSE 0x3BCu
#define WOM_DONE 0x3BDu

typedef struct WAVEHDR {
  char* lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  struct WAVEHDR* lpNext;
  DWORD_PTR reserved;
} WAVEHDR;

// msg WOM_DONE: param1 is the finished WAVEHDR*.
typedef void(CALLBACK* LPWAVECALLBACK)(HWAVEOUT device, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                                       DWORD_PTR param2);

// device: WAVE_MAPPER or 0 (the one output). PCM, 1 or 2 channels, 8 or 16
// bits, block align and byte rate consistent.
MMRESULT waveOutOpen(HWAVEOUT* device, UINT device_id, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, UINT header_size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, UINT header_size);
MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, UINT header_size);
// Holds playback (silence goes out) until waveOutRestart.
MMRESULT waveOutPause(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
// Returns every queued header as done.
MMRESULT waveOutReset(HWAVEOUT device);
// WAVERR_STILLPLAYING while headers are queued.
MMRESULT waveOutClose(HWAVEOUT device);

#ifdef __cplusplus
}
#endif
