// The PCM wave format record that audio files and the wave-out output share
// (18 bytes packed, as AVI files store it).
#pragma once

#include "platform/types.h"

#define WAVE_FORMAT_PCM 1

#pragma pack(push, 1)
typedef struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of extra format data that follow
} WAVEFORMATEX;
#pragma pack(pop)
