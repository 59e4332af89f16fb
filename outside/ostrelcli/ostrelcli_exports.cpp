// The exports of Ostrelcli, over the process-wide Client.

#include "Ostrelcli.h"
#include "client.h"

using ostrelcli::Client;

// Passes each call to the one Client and turns its results into plain numbers: 0 for failure,
// except in ZR_ClientSendBuf, which gives -1 or a byte count.
DVR_API int __stdcall ZR_SetTCPClientReciveCallback(TcpClientReceiveCallback callback) {
  Client::Instance().SetTransferCallback(callback);
  return 1;
}

// Open connections load the callback anew for each payload, so a change reaches them too.
DVR_API int __stdcall ZR_SetTCPClientCustomReciveCallback(TcpClientCustomReceiveCallback callback) {
  Client::Instance().SetCustomCallback(callback);
  return 1;
}

DVR_API DWORD __stdcall ZR_ConnectTCPServer(const ConnectParams* params) {
  return params == nullptr ? 0 : Client::Instance().Connect(*params);
}

DVR_API int __stdcall ZR_ClientSendBuf(DWORD connection, const void* payload, int length, int) {
  return Client::Instance().Send(connection, payload, length);
}

DVR_API int __stdcall ZR_DisConnectTCPServer(DWORD connection) {
  return Client::Instance().Disconnect(connection) ? 1 : 0;
}

DVR_API DWORD __stdcall ZR_GetRemoteFile(const RemoteFileParams* params) {
  return params == nullptr ? 0 : Client::Instance().GetRemoteFile(*params);
}

// Gives 1 even for a transfer that has ended by itself, as its entry stays until stopped; a second
// call gives 0.
DVR_API int __stdcall ZR_StopGetRemoteFile(DWORD transfer) {
  return Client::Instance().StopTransfer(transfer) ? 1 : 0;
}
