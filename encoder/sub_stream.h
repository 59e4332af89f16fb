// The sub stream's settings and pictures: a lower rate, size and bit rate
// version of the main stream for remote viewers, always encoded by Velkenc.
#pragma once

#include <cstdint>

namespace encoril {

// Divisor value meaning "three frames in four".
constexpr int kSubDivisorThreeInFour = 75;

struct SubStreamSettings {
  int on = 0;
  int frame_rate = 12;
  int divisor = 2;
  int quantiser = 6;
  int bitrate_kbps = 160;
  int key_interval = 50;
};

// The five values the sub-channel set-up gives (on = 1).
struct SubStreamRequest {
  int divisor = 0;
  int frame_rate = 0;
  int quantiser = 0;
  int bitrate_kbps = 0;
  int key_interval = 0;
};

// Derives divisor, frame rate and key interval from the request and the main
// stream's frame rate and key interval (a key interval of 0 or below counts
// as 4 x frame rate), and takes the quantiser (5..31) and bit rate
// (24..607 kbit/s) when they are in range. `on` is left as it was.
SubStreamSettings ApplySubStreamRequest(SubStreamSettings current, const SubStreamRequest& request,
                                        int main_frame_rate, int main_key_interval);

// True when the main frame `frame_number` (counted from 1) carries a sub
// frame by the divisor (key requests aside). A divisor of 0 or below never.
bool SubFrameDue(int divisor, uint32_t frame_number);

// The sub picture of a width x height main picture: half width above 600
// pixels, half height above 400 lines.
int SubPictureWidth(int width);
int SubPictureHeight(int height);
// True when the sub encoder needs a picture of its own (else it takes the
// main frame).
bool SubNeedsOwnPicture(int width, int height);

// Fills the sub picture from a YUY2 main picture: every second pair of
// pixels across (Y0 U0 Y2 V1 of each 4 pixels) when wider than 600, every
// second line when taller than 400.
void MakeSubPicture(const uint8_t* yuy2, int width, int height, uint8_t* sub);

}  // namespace encoril
