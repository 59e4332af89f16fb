/* Vantorcore's live-view calls (ZR_MP4_Client...): streams of a recorder's
 * channels shown in a viewer program. A stream logs in on its own thread
 * (the start returns its handle at once), receives the channel's frames
 * through a VcSession, decodes them with FFmpeg's MPEG-4 part 2 decoder and
 * hands every decoded picture to the stream's picture callback. Capture to a
 * file records the received stream as it arrives.
 *
 * Settings made with ZR_MP4_ClientSetNetPort, ZR_MP4_ClientSetWait and
 * ZR_MP4_ClientSetShowMode are process-wide and hold for the starts that
 * follow them.
 *
 * There is no window system or sound device behind this core: the show
 * window is kept with the stream, and audio blocks of the stream chosen with
 * ZR_MP4_ClientAudioStart are counted, not played. */
#ifndef VANTORCORE_MP4_CLIENT_H
#define VANTORCORE_MP4_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stream states (ZR_MP4_ClientGetState); -1 for an unknown handle. */
#define ZR_CLIENT_IDLE 0
#define ZR_CLIENT_CONNECTING 1
#define ZR_CLIENT_LOGGED_IN 2  /* accepted, no picture decoded yet */
#define ZR_CLIENT_SHOWING 3    /* pictures are decoded */
#define ZR_CLIENT_PAUSED 4     /* not entered by this core */
#define ZR_CLIENT_REFUSED 5    /* the server refused the login */
#define ZR_CLIENT_STOPPED 6    /* stopped by the caller */
#define ZR_CLIENT_LOST 7       /* the server closed the stream */
#define ZR_CLIENT_NO_SERVER 8  /* no connection or no answer */

/* Picture types of the picture callback and ZR_MP4_ClientSavePicFile. */
#define ZR_PICTURE_I420 1 /* Y plane, then U and V planes of half width and height */

/* Start block of ZR_MP4_ClientStartEx (392 bytes). */
#pragma pack(push, 1)
typedef struct CoreStartBlock {
  uint8_t channel;          /* 0: channel, from 0 */
  uint8_t connectType;      /* 1: 0 UDP, 1 TCP, 2 multicast */
  uint8_t clientId;         /* 2: the viewer's id, echoed by the server; 0 lets the core choose */
  char serverAddress[128];  /* 3: dotted IPv4 text */
  char password[128];       /* 131 */
  char localAddress[128];   /* 259: address the sockets bind to; empty: any */
  uint8_t zero;             /* 387 */
  int32_t answerTimeoutMs;  /* 388: wait for the accept; 0 or less: the ZR_MP4_ClientSetWait value */
} CoreStartBlock;

/* User block of ZR_MP4_ClientStartEx (20 bytes). */
typedef struct CoreUserBlock {
  char user[16];          /* 0: at most 15 characters and a NUL */
  uint16_t port;          /* 16: the server's base port; 0: the ZR_MP4_ClientSetNetPort value */
  uint8_t requestOverUdp; /* 18: 1 logs in with a UDP datagram */
  uint8_t holdsHeader;    /* 19: 1 tells the server the header is known */
} CoreUserBlock;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(CoreStartBlock) == 392, "start block is 392 bytes");
static_assert(offsetof(CoreStartBlock, password) == 131, "second text at 131");
static_assert(offsetof(CoreStartBlock, localAddress) == 259, "third text at 259");
static_assert(offsetof(CoreStartBlock, answerTimeoutMs) == 388, "value at 388");
static_assert(sizeof(CoreUserBlock) == 20, "user block is 20 bytes");
static_assert(offsetof(CoreUserBlock, port) == 16, "16-bit value at 16");
#endif

/* A decoded picture, on the stream's own thread: the stream handle, the
 * picture (valid during the call), its size in bytes, width, height, time
 * stamp (milliseconds since the stream started), picture type and the count
 * of frames received so far. */
typedef void(__stdcall* ZrCapPicCallback)(LONG streamHandle, char* picture, LONG size, LONG width, LONG height,
                                          LONG stamp, LONG type, LONG received);

/* Starts the core; message and window are kept for event notices (this core
 * sends none). Non-zero on success. */
DVR_API BOOL __stdcall ZR_MP4_ClientStartup(UINT message, HWND window);
/* Stops every stream; non-zero when the core had been started. */
DVR_API BOOL __stdcall ZR_MP4_ClientCleanup(void);

/* The server's base port for the following starts; the second port is kept
 * as the server keeps its own (used by nothing). */
DVR_API BOOL __stdcall ZR_MP4_ClientSetNetPort(WORD port, WORD port2);
/* How long a login waits for the server's accept (ms) and the interval of
 * the status reports a stream sends (tenths of a second; 0 gives 1 s). */
DVR_API BOOL __stdcall ZR_MP4_ClientSetWait(DWORD answerTimeoutMs, DWORD statusTenths);
/* 0: every frame is decoded; 1: key frames only. The second value is kept. */
DVR_API BOOL __stdcall ZR_MP4_ClientSetShowMode(DWORD decodeMode, DWORD reserved);

/* A stream of one channel; its handle (0 or more) at once, -1 when the core
 * is not started or the values are unusable. userCheck 0 logs in without
 * user and password. Texts may be null (empty). */
DVR_API LONG __stdcall ZR_MP4_ClientStart(const char* serverAddress, BYTE channel, BYTE connectType, LONG userCheck,
                                          HWND showWindow, const char* user, const char* password);
/* The same from the two blocks, which need to live only during the call. */
DVR_API LONG __stdcall ZR_MP4_ClientStartEx(HWND showWindow, const CoreStartBlock* start, const CoreUserBlock* user);

/* Frames queued between receiving and decoding (0: 8). */
DVR_API BOOL __stdcall ZR_MP4_ClientSetBufferNum(LONG handle, DWORD count);
/* Frames held back before showing; this core shows at once and keeps it. */
DVR_API BOOL __stdcall ZR_MP4_ClientSetPlayDelay(LONG handle, DWORD frames);
DVR_API BOOL __stdcall ZR_MP4_ClientSetCapPicCallBack(LONG handle, ZrCapPicCallback callback);
/* Writes a picture of the callback to a 24-bit BMP file; 0 when it fails. */
DVR_API BOOL __stdcall ZR_MP4_ClientSavePicFile(char* picture, LONG size, LONG width, LONG height, LONG type,
                                                const char* path);

/* Ends the stream (its handle then reads ZR_CLIENT_STOPPED); 0 for an unknown or stopped handle. */
DVR_API BOOL __stdcall ZR_MP4_ClientStop(LONG handle);
DVR_API LONG __stdcall ZR_MP4_ClientGetState(LONG handle);

DVR_API BOOL __stdcall ZR_MP4_ClientAudioStart(LONG handle);
DVR_API BOOL __stdcall ZR_MP4_ClientAudioStop(void);
DVR_API BOOL __stdcall ZR_MP4_ClientAudioVolume(DWORD volume);
/* Audio blocks taken from the chosen stream since ZR_MP4_ClientAudioStart. */
DVR_API LONG __stdcall ZR_MP4_ClientAudioBlocks(void);

/* Records the stream as received (see VcStartCaptureFile); 0 before the
 * stream is logged in or when the file cannot be opened. */
DVR_API BOOL __stdcall ZR_MP4_ClientStartCaptureFile(LONG handle, const char* path);
DVR_API BOOL __stdcall ZR_MP4_ClientStopCapture(LONG handle);

#ifdef __cplusplus
}
#endif

#endif
