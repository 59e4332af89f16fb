/* Vantorcore: the viewer side of the live-stream protocol. A session logs
 * in to one channel of a recorder's stream server over TCP, UDP or a
 * multicast group, receives the stream header, reassembles the data packets
 * into units (frames and audio blocks) and hands each whole unit to the
 * caller. UDP sessions acknowledge packets and report losses as the server
 * expects; every session sends status reports, which the server uses to
 * pace and cut its stream.
 *
 * Callbacks run on the session's own receive thread; the data they get is
 * valid only during the call. A session is used by one caller thread at a
 * time (the receive thread is the library's own). */
#ifndef VANTORCORE_H
#define VANTORCORE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Delivery paths, as in the Request message. */
#define VC_CONNECT_UDP 0
#define VC_CONNECT_TCP 1
#define VC_CONNECT_MULTICAST 2

/* Results of VcConnect besides the server's accept results 0 to 6. */
#define VC_ERR_ARGUMENT (-1)  /* bad parameters */
#define VC_ERR_NETWORK (-2)   /* no connection to the server */
#define VC_ERR_TIMEOUT (-3)   /* no answer to the login */
#define VC_ERR_PROTOCOL (-4)  /* the answer was not an accept */

/* Session states (VcGetState). */
#define VC_STATE_CONNECTING 1
#define VC_STATE_RECEIVING 3 /* logged in, data path open */
#define VC_STATE_STOPPED 6   /* closed by the caller */
#define VC_STATE_LOST 7      /* the server closed the data path */

typedef struct VcSession VcSession;

typedef struct VcLoginParams {
  const char* serverAddress; /* dotted IPv4 text */
  uint16_t port;             /* the server's base port P */
  uint8_t connectType;       /* VC_CONNECT_* */
  uint8_t channel;
  uint8_t clientId;
  uint8_t requestOverUdp;    /* 1: log in with a UDP datagram to P instead of TCP */
  uint8_t holdsHeader;       /* 1: tell the server the header is known already */
  const char* user;          /* at most 50 bytes are sent */
  const char* password;
  const char* localAddress;  /* address every socket binds to; null: any */
  uint16_t udpReceivePort;   /* UDP: local port for the data (0: any) */
  uint16_t serverLocalPort;  /* UDP / multicast: port the server should bind its socket to (0: any) */
  uint32_t furtherChannels;  /* channels this viewer is about to start besides this one */
  int statusIntervalMs;      /* status reports: 0 gives 1000 ms, below 0 none */
  int answerTimeoutMs;       /* wait for the accept: 0 gives 3000 ms */
  const char* multicastInterface; /* address of the interface to join on; null: any */
  /* Tests of loss handling: share of UDP data packets (per thousand) thrown
   * away on arrival as if the network had lost them, from this seed. */
  int dropPerThousand;
  uint32_t dropSeed;
} VcLoginParams;

/* One whole unit. Video: the frame as the host wrote it (a frame of odd
 * length keeps the pad byte the server adds), its type (0 key frame, 1
 * other frame) and, when the header announces audio, the video counter.
 * Audio: unitType 4 or 5, the 320 audio bytes and the block counter. */
typedef struct VcUnit {
  int unitType;
  int sequence;        /* video: frame sequence 0..255; audio: packet offset 4 */
  const uint8_t* data;
  uint32_t length;
  uint32_t counter;
  int keepAlive;       /* 1 for a frame of four zero bytes: the keep-alive of a paused
                          viewer (an encoder's skipped frame looks the same) */
} VcUnit;

typedef void (*VcUnitCallback)(void* user, const VcUnit* unit);
/* The 40-byte stream header: from the accept, or a later stream-head message. */
typedef void (*VcHeaderCallback)(void* user, const uint8_t* header);

typedef struct VcCallbacks {
  VcUnitCallback onUnit;
  VcHeaderCallback onHeader;
  void* user;
} VcCallbacks;

typedef struct VcStats {
  uint64_t units;          /* whole units delivered (video and audio) */
  uint64_t keyFrames;
  uint64_t keepAlives;
  uint64_t audioUnits;
  uint64_t packets;        /* data packets taken (after the test drop) */
  uint64_t bytes;          /* payload bytes of those packets */
  uint64_t duplicates;     /* packets of a frame received twice (resends) */
  uint64_t droppedOnPurpose;
  uint64_t lostFrames;     /* frames given up incomplete or skipped in the sequence */
  uint64_t lostPackets;    /* packets missing from frames given up */
  uint64_t foreignPackets; /* packets carrying another viewer's client id */
  uint64_t headers;        /* stream headers received */
  uint64_t acks;           /* acknowledgements sent */
  uint64_t statusReports;
} VcStats;

/* Logs in. Returns the server's accept result (0 UDP, 1 TCP, 2 multicast
 * accepted; 3 to 6 refusals) or a VC_ERR_* code. *out gets the session only
 * for results 0 to 2. The accept message itself (128 bytes) is copied to
 * acceptOut when it is not null. */
DVR_API int VcConnect(const VcLoginParams* params, const VcCallbacks* callbacks, VcSession** out,
                      uint8_t* acceptOut);
/* Sends Exit, ends the receive thread and closes every socket. */
DVR_API void VcClose(VcSession* session);
/* Closes without Exit (a viewer that vanished). */
DVR_API void VcAbandon(VcSession* session);

/* Pause (resume 0) or resume (resume 1) this session's stream. */
DVR_API int VcPauseResume(VcSession* session, int resume);
/* REQUESTSENDSTOP with the given flag (0 stop, 1 send). */
DVR_API int VcSendStop(VcSession* session, int flag);
/* Any 128-byte message on the session's command path. */
DVR_API int VcSendCommand(VcSession* session, const uint8_t* message);

DVR_API int VcGetState(VcSession* session);
DVR_API void VcGetStats(VcSession* session, VcStats* out);
/* 1 with the 40 header bytes, 0 when none has arrived. */
DVR_API int VcGetHeader(VcSession* session, uint8_t* header);
DVR_API int VcUserIndex(VcSession* session);
/* The local address and port of the data path (UDP: where the stream arrives). */
DVR_API uint16_t VcDataPort(VcSession* session);

/* Records the session's units to a file: the 40-byte header, then each
 * video unit as a stream packet (tag with the frame type, length, frame).
 * 1 when the file could be opened. */
DVR_API int VcStartCaptureFile(VcSession* session, const char* path);
DVR_API int VcStopCapture(VcSession* session);

/* Asks the server for its channel count over TCP; -1 on failure. */
DVR_API int VcAskChannelCount(const char* serverAddress, uint16_t port, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
