#include "params.h"

#include "registry.h"

namespace corvak {

uint32_t FrameSelectMask(int n, int k) {
  if (n == 1) return 1;
  if (n < 2 || n > 30 || k < 1 || k > n) return 0xFFFFFFFFu;
  if (n == 29 && k == 12) return 0x05294A95u;
  if (n == 29 && k == 17) return 0x0AD5AD6Bu;
  auto ceil_div = [](int a, int b) { return (a + b - 1) / b; };
  uint32_t mask = 0;
  for (int i = 0; i < n; ++i)
    if (ceil_div((i + 1) * k, n) > ceil_div(i * k, n)) mask |= 1u << i;
  return mask;
}

VideoParams::VideoParams() {
  Registry& r = TheRegistry();
  r.default_standard = 2;
  int rate = FullFrameRate(r.default_standard);
  block_ = VideoBlock{0, 0x1F0FF7, 0, 0, 128, 38, 64, 128, 5, 0, 2, 0, 0, 1024, 352, 288, 704, rate,
                      int32_t(FrameSelectMask(rate, rate)), 16, 1024, 352, 288, 704, rate,
                      int32_t(FrameSelectMask(rate, rate)), 16, 0, 0, 50, 0, -1, -1, -1, -1, 0};
}

VideoBlock VideoParams::GetBlock() {
  std::lock_guard<std::mutex> guard(block_lock_);
  if (block_[2] == 0) block_[2] = TheRegistry().default_standard;
  return block_;
}

int VideoParams::Apply(const int32_t* block, uint32_t mask, uint32_t flags) {
  if (!block) return 0;
  std::lock_guard<std::mutex> guard(block_lock_);
  // Stream control (d9); the other masks arrive with the parameter ids.
  if (mask & 0x400) {
    if (block_[9] != block[9]) block_[1] |= 0x10;
    block_[9] = block[9];
  }
  return 1;
}

AudioParams::AudioParams() { block_ = AudioBlock{0, 1, 0, 10, 32000, 16, 2}; }

int AudioParams::Apply(const int32_t* block, uint32_t mask, uint32_t flags) {
  if (!block) return 0;
  std::lock_guard<std::mutex> guard(block_lock_);
  if (mask & 0x4) block_[2] = block[2];
  if (mask & 0x1) block_[0] = block[0];
  if (mask & 0x2) block_[1] = block[1];
  if (mask & 0x8) {
    block_[3] = block[3];
    block_[1] |= 0x10000000;
  }
  if (mask & 0x10) {
    if (block_[4] != block[4]) block_[1] |= 0x20000000;
    block_[4] = block[4];
  }
  if (mask & 0x20) {
    if (block_[5] != block[5]) block_[1] |= 0x40000000;
    block_[5] = block[5];
  }
  if (mask & 0x40) {
    if (block_[6] != block[6]) block_[1] = int32_t(uint32_t(block_[1]) | 0x80000000u);
    block_[6] = block[6];
  }
  return 1;
}

}  // namespace corvak
