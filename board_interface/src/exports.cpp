// The Zr exports. Each checks its arguments, calls the registry's objects
// and sets the last error as the interface describes; every export that
// reaches into devices, sources or parameter objects runs inside Guard
// (guard.h), so no C++ exception leaves the library.

#include <dlfcn.h>

#include <cstring>

#include "Corvak.h"
#include "channel.h"
#include "driver_device.h"
#include "guard.h"
#include "i2c_gpio.h"
#include "params.h"
#include "registry.h"
#include "saa713x_device.h"
#include "sdk.h"
#include "sources.h"
#include "sub_device.h"
#include "video_para_ids.h"

using namespace corvak;

namespace {

// Sets the last error and yields 0, the failure result of the int exports, so a check can refuse
// in one return statement.
int Refuse(int code) {
  corvak::SetLastError(code);
  return 0;
}
// The same for exports that return a handle, where null is the failure result.
ZR_HANDLE RefuseHandle(int code) {
  corvak::SetLastError(code);
  return nullptr;
}
// Also resets the last error to ZR_OK, so an earlier failure does not linger. Counting exports
// pass their count as result, which makes a 0 from them ambiguous until the last error is read.
int Succeed(int result = 1) {
  corvak::SetLastError(ZR_OK);
  return result;
}

// The capture start and stop calls refuse -1 as well as null, so a caller that marks a missing
// channel with either value is turned away before the cast is dereferenced.
bool NullOrMinusOne(ZR_HANDLE h) { return h == nullptr || h == reinterpret_cast<ZR_HANDLE>(intptr_t(-1)); }

// These casts check nothing at run time. A handle is the plain object pointer passed through an
// untyped one, so it must come from the export that hands out that kind of object, and callers
// test it for null first.
Saa713xDevice* DeviceOf(ZR_HANDLE h) { return static_cast<Saa713xDevice*>(h); }
SubDevice* SubDeviceOf(ZR_HANDLE h) { return static_cast<SubDevice*>(h); }
CaptureChannel* ChannelOf(ZR_HANDLE h) { return static_cast<CaptureChannel*>(h); }
I2cMaster* I2cOf(ZR_HANDLE h) { return static_cast<I2cMaster*>(h); }
GpioPort* GpioOf(ZR_HANDLE h) { return static_cast<GpioPort*>(h); }

// Turns a list position into a handle. The handle is the stored pointer itself, so asking twice
// for one index gives the same handle while the list is unchanged.
template <typename T>
ZR_HANDLE ListHandle(const std::vector<T*>& list, int index) {
  // The sign is tested before the cast, because a negative index would turn into a huge size_t. An
  // empty list refuses index 0 too.
  if (index < 0 || size_t(index) >= list.size()) return RefuseHandle(ZR_ERR_ARGUMENT);
  corvak::SetLastError(ZR_OK);
  return list[size_t(index)];
}

// The device whose video source delivers the channel's frames.
Saa713xDevice* ChannelDevice(CaptureChannel* channel) {
  VideoParams* video = channel->Video();
  // A channel may lack a video parameter object, or have one with no source attached; callers get
  // null for both and must test for it.
  if (!video || !video->Source()) return nullptr;
  return video->Source()->Device();
}

// Changes bit of the stream-control word d9 and applies it (mask 0x400).
void ApplyStreamControl(VideoParams* video, int32_t bit, bool on) {
  // Works on a local copy of the block, so nothing takes effect until Apply. Bit 0x1 is the main
  // stream and 0x2 the field-2 stream; each is changed without touching the other. With word 9 at
  // 1, switching 0x2 on gives 3, and switching it off again gives 1.
  VideoBlock block = video->GetBlock();
  block[9] = on ? (block[9] | bit) : (block[9] & ~bit);
  video->Apply(block.data(), 0x400, 0);
}

// The pointer type picks the access width, so one body serves the BYTE, WORD and DWORD exports.
// The same width goes into the range check, which makes an access that starts inside the window
// but ends outside it count as out of range.
template <typename T>
int ReadRegister(ZR_HANDLE device, int offset, T* value) {
  return Guard(0, [&] {
    if (!device || !value) return Refuse(ZR_ERR_ARGUMENT);
    RegisterWindow& w = DeviceOf(device)->Window(0);
    // Must come before the access and before the offset is converted to unsigned. On refusal
    // *value keeps what the caller had in it.
    if (!w.Holds(offset, sizeof(T))) return Refuse(ZR_ERR_ARGUMENT);
    if constexpr (sizeof(T) == 1)
      *value = w.ReadByte(uint32_t(offset));
    else if constexpr (sizeof(T) == 2)
      *value = w.ReadWord(uint32_t(offset));
    else
      *value = w.ReadDword(uint32_t(offset));
    return Succeed();
  });
}

// Width is the number of bytes written and must be given explicitly, since all three exports take
// the value as int. Higher bits are dropped: with Width 1, a value of 0x1FF writes 0xFF.
template <int Width>
int WriteRegister(ZR_HANDLE device, int offset, int value) {
  return Guard(0, [&] {
    if (!device) return Refuse(ZR_ERR_ARGUMENT);
    RegisterWindow& w = DeviceOf(device)->Window(0);
    if (!w.Holds(offset, Width)) return Refuse(ZR_ERR_ARGUMENT);
    if constexpr (Width == 1)
      w.WriteByte(uint32_t(offset), uint8_t(value));
    else if constexpr (Width == 2)
      w.WriteWord(uint32_t(offset), uint16_t(value));
    else
      w.WriteDword(uint32_t(offset), uint32_t(value));
    return Succeed();
  });
}

// Checks of the configuration exports; 0 when they pass.
int ConfigArgumentError(ZR_HANDLE handle, int offset, int length, const void* buffer, uint32_t capacity) {
  // The tests run left to right, so length is known to be positive when it is converted to
  // unsigned. A length equal to capacity passes and a length of 0 does not. The code is returned,
  // not set, so the caller passes it to Refuse.
  if (!handle || !buffer || offset < 0 || length <= 0 || uint32_t(length) > capacity) return ZR_ERR_ARGUMENT;
  return 0;
}

// The device that serves a sub-device's board-configuration calls: the one
// at the sub-device's device index.
Saa713xDevice* ConfigDeviceOf(SubDevice* sub) {
  Registry& r = TheRegistry();
  int index = sub->info.device;
  // The index was stored in the sub-device's record, so it is checked against the present device
  // list before use.
  if (index < 0 || size_t(index) >= r.devices.size()) return nullptr;
  return r.devices[size_t(index)];
}

// The board-configuration pair of a sub-device; a write never changes buffer.
int BoardConfigExport(ZR_HANDLE sub, int offset, int length, BYTE* buffer, bool read) {
  // Read and write share this body so that both apply the same checks in the same order:
  // arguments, then the saa7134 flag, then the device lookup. Nothing in the sub-device is touched
  // until the handle is known to be non-null.
  return Guard(0, [&] {
    if (int e = ConfigArgumentError(sub, offset, length, buffer, kBoardConfigCapacity)) return Refuse(e);
    SubDevice* s = SubDeviceOf(sub);
    if (!s->info.saa7134) return Refuse(ZR_ERR_NOTHING);
    Saa713xDevice* device = ConfigDeviceOf(s);
    if (!device) return Refuse(ZR_ERR_NOTHING);
    int ok = read ? device->ReadBoardConfig(uint32_t(offset), uint32_t(length), buffer)
                  : device->WriteBoardConfig(uint32_t(offset), uint32_t(length), buffer);
    if (!ok) {
      // A failed read may have filled part of the buffer, so all requested bytes are zeroed and
      // the caller sees no mixture of old and new data. A failed write must leave the buffer
      // alone, because it belongs to a const pointer.
      if (read) std::memset(buffer, 0, size_t(length));
      return Refuse(ZR_ERR_REFUSED);
    }
    return Succeed();
  });
}

// The field must lie within 32 bits. Comparing shift with 32 - count avoids the sum, which could
// overflow for a large shift. Shift 28 with count 4 passes, as 28 is not above 28; count 5 fails,
// as 28 is above 27.
bool GpioArgumentsBad(int shift, int count) { return shift < 0 || count < 1 || count > 32 || shift > 32 - count; }
// A count of 4 gives 15. A count of 32 needs its own case, because shifting a 32-bit value by 32
// is undefined in C++; -1 has all 32 bits set.
int GpioFieldMask(int count) { return count >= 32 ? -1 : int((1u << count) - 1); }

// The flag is a template argument, so both write exports share one set of checks. Null data is
// accepted when length is 0.
template <bool WithStop>
int I2cWrite(ZR_HANDLE i2c, int length, const BYTE* data) {
  return Guard(0, [&] {
    if (!i2c || length < 0 || (!data && length > 0)) return Refuse(ZR_ERR_ARGUMENT);
    bool ok = WithStop ? I2cOf(i2c)->Write(uint32_t(length), data) : I2cOf(i2c)->WriteNoStop(uint32_t(length), data);
    return ok ? Succeed() : Refuse(ZR_ERR_REFUSED);
  });
}

}  // namespace

// --- Library and registry -----------------------------------------------------

// The library's entry point: at load it keeps its module handle and does
// nothing else.
__attribute__((constructor)) static void CorvakAttach() {
  Dl_info info;
  // The function's own address lies inside this library, so dladdr reports this library's load
  // base and not that of the host program. If the lookup fails, module_handle is left as it was.
  if (dladdr(reinterpret_cast<const void*>(&CorvakAttach), &info)) TheRegistry().module_handle = info.dli_fbase;
}

DVR_API int __stdcall ZrInitSDK(void) {
  // Only an exception from InitSdk makes this return 0, through the fallback value given to Guard.
  return Guard(0, [] {
    corvak::InitSdk();
    return Succeed();
  });
}

DVR_API void __stdcall ZrUninitSDK(void) {
  GuardVoid([] { corvak::UninitSdk(); });
}

DVR_API int __stdcall ZrGetLastError(void) { return corvak::LastError(); }

// No boards is a success with the result 0, unlike ZrGetSubDeviceCount, which treats an empty list
// as an error.
DVR_API int __stdcall ZrGetBoardCount(void) { return Succeed(int(TheRegistry().boards.size())); }

DVR_API ZR_HANDLE __stdcall ZrGetBoardHandle(int index) { return ListHandle(TheRegistry().boards, index); }

DVR_API int __stdcall ZrGetBoardDetail(ZR_HANDLE board, BoardInfo* out) {
  if (!board || !out) return Refuse(ZR_ERR_ARGUMENT);
  // Copies from the address in the handle, so the objects in the board list must begin with their
  // BoardInfo.
  std::memcpy(out, board, sizeof(BoardInfo));
  return Succeed();
}

DVR_API int __stdcall ZrGetDeviceCount(void) { return Succeed(int(TheRegistry().devices.size())); }

DVR_API ZR_HANDLE __stdcall ZrGetDeviceHandle(int index) { return ListHandle(TheRegistry().devices, index); }

DVR_API int __stdcall ZrGetDeviceDetail(ZR_HANDLE device, DeviceInfo* out) {
  // With an empty device list no handle can be current, so it is refused before being
  // dereferenced.
  if (!device || !out || TheRegistry().devices.empty()) return Refuse(ZR_ERR_ARGUMENT);
  *out = DeviceOf(device)->Info();
  return Succeed();
}

DVR_API ZR_HANDLE __stdcall ZrGetDeviceAudioHandle(int index) { return ListHandle(TheRegistry().audio_devices, index); }

DVR_API int __stdcall ZrGetSubDeviceCount(void) {
  size_t n = TheRegistry().video_sub_devices.size();
  // An empty list gives 0 with ZR_ERR_NOTHING, so callers can tell it from a successful count by
  // the last error.
  return n == 0 ? Refuse(ZR_ERR_NOTHING) : Succeed(int(n));
}

DVR_API ZR_HANDLE __stdcall ZrGetSubDeviceHandle(int index) {
  return ListHandle(TheRegistry().video_sub_devices, index);
}

DVR_API int __stdcall ZrGetSubDeviceDetail(ZR_HANDLE sub, SubDeviceInfo* out) {
  if (!sub || !out) return Refuse(ZR_ERR_ARGUMENT);
  *out = SubDeviceOf(sub)->info;
  return Succeed();
}

DVR_API int __stdcall ZrGetChannelCount(void) {
  // After an exception the result is 0 (never -1, which callers take for a count).
  return Guard(0, [] { return corvak::GetChannelCount(); });
}

// Takes the position in the channel list, not a handle and not the current id.
DVR_API int __stdcall ZrChangeChannelId(int index, int id) {
  Registry& r = TheRegistry();
  if (index < 0 || size_t(index) >= r.channels.size()) return Refuse(ZR_ERR_ARGUMENT);
  r.channels[size_t(index)]->SetId(id);
  return Succeed();
}

DVR_API int __stdcall ZrGetChannelDetail(ZR_HANDLE channel, ChannelInfo* out) {
  // The details are gathered by following the channel to its video parameters, their source and
  // that source's device. A gap in this chain gives ZR_ERR_NOTHING. The result is built in a local
  // and copied at the end, so *out is unchanged on refusal.
  return Guard(0, [&] {
    if (!channel || !out) return Refuse(ZR_ERR_ARGUMENT);
    CaptureChannel* c = ChannelOf(channel);
    VideoParams* video = c->Video();
    if (!video) return Refuse(ZR_ERR_NOTHING);
    Saa713xDevice* device = ChannelDevice(c);
    if (!device) return Refuse(ZR_ERR_NOTHING);
    ChannelInfo info{};
    // A device with no board object falls back to the board number in its own record.
    info.board = device->Board() ? device->Board()->index : device->Info().board;
    info.device = device->Info().index;
    info.subDevice = device->Info().firstSubDevice;
    info.frameRate = video->GetBlock()[24];
    info.audio = c->Audio() ? 1 : 0;
    *out = info;
    return Succeed();
  });
}

// Opening creates nothing: the handle is the registry's own channel object, so repeated opens of
// one index return the same handle and there is no open count.
DVR_API ZR_HANDLE __stdcall ZrChannelOpen(int index) {
  return Guard<ZR_HANDLE>(nullptr, [&]() -> ZR_HANDLE {
    Registry& r = TheRegistry();
    if (index < 0 || size_t(index) >= r.channels.size()) return RefuseHandle(ZR_ERR_ARGUMENT);
    CaptureChannel* c = r.channels[size_t(index)];
    // The exports that work on video parameters would refuse such a channel, so it is not handed
    // out at all.
    if (!c->Video()) return RefuseHandle(ZR_ERR_NOTHING);
    corvak::SetLastError(ZR_OK);
    return c;
  });
}

// The registry keeps the channel, so there is nothing to release and the handle still points at it
// afterwards.
DVR_API void __stdcall ZrChannelClose(ZR_HANDLE) { corvak::SetLastError(ZR_OK); }

// --- Sub-device set-up and capture ----------------------------------------------

DVR_API int __stdcall ZrEnableVideoInput(ZR_HANDLE sub, int input, int enable) {
  if (!sub) return Refuse(ZR_ERR_ARGUMENT);
  SubDevice* s = SubDeviceOf(sub);
  // Both limits hold: inputs are numbered 0 to 3, and a sub-device with fewer inputs narrows this
  // further.
  if (input < 0 || input > 3 || input >= s->info.inputCount) return Refuse(ZR_ERR_ARGUMENT);
  // An input cannot be switched off; another one is selected in its place.
  if (!enable) return Refuse(ZR_ERR_UNSUPPORTED);
  // Assigns the mask and does not add to it, so one input is selected at a time. Input 2 gives 4,
  // also when input 0 was selected before.
  s->info.inputMask = 1 << input;
  return Succeed();
}

DVR_API int __stdcall ZrEnableVideoField2(ZR_HANDLE sub, int enable) {
  if (!sub) return Refuse(ZR_ERR_ARGUMENT);
  SubDevice* s = SubDeviceOf(sub);
  // The setting must be made before channels exist; once the channel list is filled the call is
  // refused.
  if (!TheRegistry().channels.empty() || !(s->capabilities & kCapField2)) return Refuse(ZR_ERR_UNSUPPORTED);
  s->info.field2 = enable;
  // Switching field 2 on cuts the sub-device down to one enabled input. Switching it off does not
  // restore the former number.
  if (enable) s->info.enabledInputs = 1;
  return Succeed();
}

DVR_API int __stdcall ZrStartVideoField2(ZR_HANDLE channel) {
  return Guard(0, [&] {
    if (NullOrMinusOne(channel)) return Refuse(ZR_ERR_ARGUMENT);
    VideoParams* video = ChannelOf(channel)->Video();
    if (!video) return Refuse(ZR_ERR_NOTHING);
    SourceBase* source = video->Source();
    // The capability belongs to the sub-device, which is reached through the source; with no
    // source it counts as unsupported.
    SubDevice* sub = source ? source->SubDeviceRecord() : nullptr;
    if (!sub || !(sub->capabilities & kCapField2)) return Refuse(ZR_ERR_UNSUPPORTED);
    // Sets just the field-2 bit. The channel's video state is left to ZrStartVideoCapture.
    ApplyStreamControl(video, 0x2, true);
    return Succeed();
  });
}

DVR_API int __stdcall ZrStopVideoField2(ZR_HANDLE channel) {
  return Guard(0, [&] {
    if (NullOrMinusOne(channel)) return Refuse(ZR_ERR_ARGUMENT);
    VideoParams* video = ChannelOf(channel)->Video();
    if (!video) return Refuse(ZR_ERR_NOTHING);
    // Needs no capability check, because clearing the bit on a channel that never had it changes
    // nothing in the word.
    ApplyStreamControl(video, 0x2, false);
    return Succeed();
  });
}

DVR_API int __stdcall ZrStartVideoCapture(ZR_HANDLE channel) {
  return Guard(0, [&] {
    if (NullOrMinusOne(channel)) return Refuse(ZR_ERR_ARGUMENT);
    CaptureChannel* c = ChannelOf(channel);
    VideoParams* video = c->Video();
    if (!video) return Refuse(ZR_ERR_NOTHING);
    // The stream bit goes in before the state bit. Field2VideoSource::EnableDma reads this word to
    // choose the tasks it starts, so the bit has to be there by the time DMA is switched on.
    ApplyStreamControl(video, 0x1, true);
    if (!c->SetStateBits(kStateVideo, true)) return Refuse(ZR_ERR_START);
    return Succeed();
  });
}

DVR_API int __stdcall ZrStopVideoCapture(ZR_HANDLE channel) {
  return Guard(0, [&] {
    if (NullOrMinusOne(channel)) return Refuse(ZR_ERR_ARGUMENT);
    CaptureChannel* c = ChannelOf(channel);
    VideoParams* video = c->Video();
    if (!video) return Refuse(ZR_ERR_NOTHING);
    // Clears the main stream's bit only; a field-2 bit set earlier stays in the word for the next
    // start.
    ApplyStreamControl(video, 0x1, false);
    if (!c->SetStateBits(kStateVideo, false)) return Refuse(ZR_ERR_REFUSED);
    return Succeed();
  });
}

DVR_API int __stdcall ZrStartAudioCapture(ZR_HANDLE channel) {
  return Guard(0, [&] {
    if (NullOrMinusOne(channel)) return Refuse(ZR_ERR_ARGUMENT);
    // The result comes straight from SetStateBits. Audio has no bit in the stream-control word, so
    // the video parameters are not touched.
    return ChannelOf(channel)->SetStateBits(kStateAudio, true);
  });
}

DVR_API int __stdcall ZrStopAudioCapture(ZR_HANDLE channel) {
  return Guard(0, [&] {
    if (NullOrMinusOne(channel)) return Refuse(ZR_ERR_ARGUMENT);
    return ChannelOf(channel)->SetStateBits(kStateAudio, false);
  });
}

DVR_API int __stdcall ZrSetVideoPara(ZR_HANDLE channel, int id, int value) {
  return Guard(0, [&] { return corvak::SetVideoPara(channel, id, value); });
}

DVR_API int __stdcall ZrGetVideoPara(ZR_HANDLE channel, int id, int* value) {
  return Guard(0, [&] { return corvak::GetVideoPara(channel, id, value); });
}

// The handle is ignored: the block length is one value in the registry, shared by all channels.
// 0x1000 is the single id accepted here.
DVR_API int __stdcall ZrSetAudioPara(ZR_HANDLE, int id, int value) {
  if (id != 0x1000) return Refuse(ZR_ERR_UNSUPPORTED);
  if (value <= 0) return Refuse(ZR_ERR_ARGUMENT);
  // Once the audio blocks exist, a length must fit them.
  uint32_t capacity = TheRegistry().audio_block_capacity;
  // A capacity of 0 means the blocks are not there yet, and then any positive length is accepted.
  if (capacity != 0 && uint32_t(value) > capacity) return Refuse(ZR_ERR_ARGUMENT);
  TheRegistry().audio_block_length = value;
  return Succeed();
}

DVR_API int __stdcall ZrGetAudioPara(ZR_HANDLE, int id, int* value) {
  // A null pointer is reported before an unknown id, so a call with both faults gets
  // ZR_ERR_ARGUMENT.
  if (!value) return Refuse(ZR_ERR_ARGUMENT);
  if (id != 0x1000) return Refuse(ZR_ERR_UNSUPPORTED);
  *value = TheRegistry().audio_block_length;
  return Succeed();
}

DVR_API int __stdcall ZrRegisterVideoStreamCallback(ZrVideoStreamCallback callback, void* user) {
  return Guard(0, [&] {
    // The function and its user pointer are set together, as one value, so they cannot be paired
    // wrongly. The callback is held by the registry and serves the whole library, not one channel.
    TheRegistry().video_callback.Set({callback, user});
    return 1;
  });
}

DVR_API int __stdcall ZrRegisterAudioStreamCallback(ZrAudioStreamCallback callback, void* user) {
  return Guard(0, [&] {
    TheRegistry().audio_callback.Set({callback, user});
    return 1;
  });
}

// --- Registers ----------------------------------------------------------------------

DVR_API int __stdcall ZrGetDeviceRegBYTE(ZR_HANDLE device, int offset, BYTE* value) {
  return ReadRegister(device, offset, value);
}
DVR_API int __stdcall ZrGetDeviceRegWORD(ZR_HANDLE device, int offset, WORD* value) {
  return ReadRegister(device, offset, value);
}
DVR_API int __stdcall ZrGetDeviceRegDWORD(ZR_HANDLE device, int offset, DWORD* value) {
  return ReadRegister(device, offset, value);
}
DVR_API int __stdcall ZrSetDeviceRegBYTE(ZR_HANDLE device, int offset, int value) {
  return WriteRegister<1>(device, offset, value);
}
DVR_API int __stdcall ZrSetDeviceRegWORD(ZR_HANDLE device, int offset, int value) {
  return WriteRegister<2>(device, offset, value);
}
DVR_API int __stdcall ZrSetDeviceRegDWORD(ZR_HANDLE device, int offset, int value) {
  return WriteRegister<4>(device, offset, value);
}

// --- PCI configuration ----------------------------------------------------------------

DVR_API int __stdcall ZrGetDevicePciConfigSpace(ZR_HANDLE device, int offset, int length, BYTE* buffer) {
  return Guard(0, [&] {
    // Uses the device's own capacity limit, which is separate from the board-configuration one.
    if (int e = ConfigArgumentError(device, offset, length, buffer, kConfigCapacity)) return Refuse(e);
    if (!DeviceOf(device)->ReadConfig(uint32_t(offset), uint32_t(length), buffer)) return Refuse(ZR_ERR_REFUSED);
    return Succeed();
  });
}

DVR_API int __stdcall ZrSetDevicePciConfigSpace(ZR_HANDLE device, int offset, int length, const BYTE* data) {
  return Guard(0, [&] {
    if (int e = ConfigArgumentError(device, offset, length, data, kConfigCapacity)) return Refuse(e);
    if (!DeviceOf(device)->WriteConfig(uint32_t(offset), uint32_t(length), data)) return Refuse(ZR_ERR_REFUSED);
    return Succeed();
  });
}

// Takes a sub-device handle, not a device handle, and reaches the board configuration instead of
// the PCI configuration space.
DVR_API int __stdcall ZrGetDevicePciConfigSpaceEx(ZR_HANDLE sub, int offset, int length, BYTE* buffer) {
  return BoardConfigExport(sub, offset, length, buffer, true);
}

DVR_API int __stdcall ZrSetDevicePciConfigSpaceEx(ZR_HANDLE sub, int offset, int length, const BYTE* data) {
  // The const_cast only lets the write share the common body; with read false that body does not
  // write to the buffer.
  return BoardConfigExport(sub, offset, length, const_cast<BYTE*>(data), false);
}

// --- I2C ----------------------------------------------------------------------------

DVR_API ZR_HANDLE __stdcall ZrI2COpen(ZR_HANDLE device) {
  return Guard<ZR_HANDLE>(nullptr, [&]() -> ZR_HANDLE {
    if (!device || TheRegistry().devices.empty()) return RefuseHandle(ZR_ERR_ARGUMENT);
    I2cMaster* master = DeviceOf(device)->GetI2c();
    // A device may have no I2C master. The one returned stays with its device, which is why
    // closing the handle frees nothing.
    if (!master) return RefuseHandle(ZR_ERR_NOTHING);
    corvak::SetLastError(ZR_OK);
    return master;
  });
}

// One body serves ZrI2CClose and ZrGPIOClose: neither frees anything.
DVR_API void __stdcall ZrI2CClose(ZR_HANDLE) {}
// The alias names a symbol, so its target must be defined in this source file under the unmangled
// name ZrI2CClose. Renaming that function means changing this string too.
extern "C" DVR_EXPORT void ZrGPIOClose(ZR_HANDLE) __attribute__((alias("ZrI2CClose")));

DVR_API int __stdcall ZrI2CWrite(ZR_HANDLE i2c, int length, const BYTE* data) {
  return I2cWrite<true>(i2c, length, data);
}

// Leaves out the stop condition, so the bus is not released and the caller can go on with the same
// transaction.
DVR_API int __stdcall ZrI2CWriteNoStop(ZR_HANDLE i2c, int length, const BYTE* data) {
  return I2cWrite<false>(i2c, length, data);
}

DVR_API int __stdcall ZrI2CRead(ZR_HANDLE i2c, int write_length, const BYTE* write_data, int read_length,
                                BYTE* read_buffer) {
  return Guard(0, [&] {
    // Either half may be empty, and its pointer may then be null; a null pointer with a positive
    // length is refused.
    if (!i2c || write_length < 0 || read_length < 0 || (!write_data && write_length > 0) ||
        (!read_buffer && read_length > 0))
      return Refuse(ZR_ERR_ARGUMENT);
    bool ok = I2cOf(i2c)->Read(uint32_t(write_length), write_data, uint32_t(read_length), read_buffer);
    return ok ? Succeed() : Refuse(ZR_ERR_REFUSED);
  });
}

DVR_API int __stdcall ZrI2CLock(ZR_HANDLE i2c, int timeout_ms) {
  return Guard(0, [&] {
    if (!i2c) return Refuse(ZR_ERR_ARGUMENT);
    // Lets a caller keep the bus over several calls until ZrI2CUnlock on the same thread. The
    // timeout is converted to unsigned, so -1 is passed on as 4294967295.
    if (!I2cOf(i2c)->GetLock().Lock(uint32_t(timeout_ms))) return Refuse(ZR_ERR_I2C_LOCK);
    return Succeed();
  });
}

DVR_API void __stdcall ZrI2CUnlock(ZR_HANDLE i2c) {
  GuardVoid([&] {
    if (!i2c) {
      corvak::SetLastError(ZR_ERR_ARGUMENT);
      return;
    }
    // Only the thread that holds the bus may release it.
    corvak::SetLastError(I2cOf(i2c)->GetLock().Leave() ? ZR_OK : ZR_ERR_REFUSED);
  });
}

DVR_API int __stdcall ZrI2CSetSpeed(ZR_HANDLE i2c, int hz) {
  return Guard(0, [&] {
    if (!i2c) return Refuse(ZR_ERR_ARGUMENT);
    I2cMaster* master = I2cOf(i2c);
    // Not in the middle of another thread's transaction.
    LockGuard guard(master->GetLock());
    master->SetSpeed(uint32_t(hz));
    return Succeed();
  });
}

// --- GPIO ---------------------------------------------------------------------------

DVR_API ZR_HANDLE __stdcall ZrGPIOOpen(ZR_HANDLE device) {
  return Guard<ZR_HANDLE>(nullptr, [&]() -> ZR_HANDLE {
    if (!device || TheRegistry().devices.empty()) return RefuseHandle(ZR_ERR_ARGUMENT);
    // Returns the device's own port object, so ZrGPIOClose has nothing to free.
    return DeviceOf(device)->GetGpio();
  });
}

DVR_API int __stdcall ZrGPIOEnableOutput(ZR_HANDLE gpio, int shift, int count, int output) {
  return Guard(0, [&] {
    if (!gpio || GpioArgumentsBad(shift, count)) return Refuse(ZR_ERR_ARGUMENT);
    // Any non-zero output value selects output for the whole field of count bits starting at
    // shift.
    return GpioOf(gpio)->EnableOutput(output != 0, shift, count) ? 1 : 0;
  });
}

DVR_API int __stdcall ZrGPIOSetBits(ZR_HANDLE gpio, int shift, int count, const int* value) {
  return Guard(0, [&] {
    if (!gpio || !value || GpioArgumentsBad(shift, count)) return Refuse(ZR_ERR_ARGUMENT);
    // Bits above the field are removed so they cannot spill into neighbouring pins: with count 4,
    // 0x1F becomes 0xF. The masked copy is passed on, so the caller's value is not changed.
    int masked = *value & GpioFieldMask(count);
    return GpioOf(gpio)->SetBits(shift, count, &masked) ? 1 : 0;
  });
}

DVR_API int __stdcall ZrGPIOGetBits(ZR_HANDLE gpio, int shift, int count, int* value) {
  return Guard(0, [&] {
    if (!gpio || !value || GpioArgumentsBad(shift, count)) return Refuse(ZR_ERR_ARGUMENT);
    return GpioOf(gpio)->GetBits(shift, count, value) ? 1 : 0;
  });
}
