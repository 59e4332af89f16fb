// The host's six callbacks and the two locks that keep connect callbacks
// from overlapping each other, and disconnect callbacks likewise. The
// callbacks are process-wide (they outlive a server) and read at each use.
#pragma once

#include "Ostrel.h"

namespace ostrel {

void SetConnectCallback(TCPServerConnectCallback callback);
void SetDisconnectCallback(TCPServerDisconnectCallback callback);
void SetReceiveCallback(TCPServerReceiveCallback callback);
void SetSendCallback(TCPServerSendCallback callback);
void SetVerifyCallback(TCPServerVerifyCallback callback);
void SetCustomReceiveCallback(TCPServerCustomReceiveCallback callback);

// Each calls its callback when one is set.
void NotifyConnect(int client, const char* address_text);
void NotifyDisconnect(int client);
void NotifyReceive(int client, const PacketFrame& frame);
void NotifySent(int client, const void* data, int length);
bool HasCustomReceive();
void NotifyCustom(int client, const void* payload, int length);
// False when no verify callback is set (the login then gets no reply).
bool Verify(const LoginPayload& login, int* result);

}  // namespace ostrel
