// Synthetic camera pictures, as packed YUY2 (Y0 U Y1 V per pixel pair): the
// one scene generator of the encoder's and Velkenc's tests, the encoder
// benchmarks and the sample recorder host's cameras.
//
// A surveillance scene is a still background (sky gradient, a few buildings
// with window texture, a road), a handful of small objects crossing it at
// different speeds, and mild sensor noise that changes every frame. The
// busy scene adds a slow pan of the whole background, many large objects and
// strong noise: the worst case for motion search. Frames are a pure
// function of (width, height, kind, index, seed), so two runs give the same
// bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace dvr::testkit {

enum class SceneKind { kSurveillance, kBusy };

class Scene {
 public:
  Scene(int width, int height, SceneKind kind = SceneKind::kSurveillance, uint32_t seed = 1)
      : width_(width), height_(height), kind_(kind), seed_(seed) {
    MakeBackground();
  }

  int width() const { return width_; }
  int height() const { return height_; }
  size_t frame_bytes() const { return size_t(width_) * size_t(height_) * 2; }

  // Frame `index` of the sequence, width * height * 2 bytes.
  std::vector<uint8_t> Frame(int index) const {
    std::vector<uint8_t> yuy2(frame_bytes());
    Render(index, yuy2.data());
    return yuy2;
  }

  void Render(int index, uint8_t* yuy2) const {
    const bool busy = kind_ == SceneKind::kBusy;
    const int pan = busy ? (index * 3) % std::max(1, width_ / 2) : 0;
    std::vector<uint8_t> y(size_t(width_) * height_);
    std::vector<uint8_t> u(size_t(width_ / 2) * height_), v(size_t(width_ / 2) * height_);
    for (int row = 0; row < height_; ++row) {
      for (int col = 0; col < width_; ++col) {
        const int src = (col + pan) % width_;
        y[size_t(row) * width_ + col] = bg_y_[size_t(row) * width_ + src];
      }
      for (int col = 0; col < width_ / 2; ++col) {
        const int src = (col + pan / 2) % std::max(1, width_ / 2);
        u[size_t(row) * (width_ / 2) + col] = bg_u_[size_t(row) * (width_ / 2) + src];
        v[size_t(row) * (width_ / 2) + col] = bg_v_[size_t(row) * (width_ / 2) + src];
      }
    }
    DrawObjects(index, busy, &y, &u, &v);
    AddNoise(index, busy ? 10 : 3, &y);
    for (int row = 0; row < height_; ++row) {
      uint8_t* out = yuy2 + size_t(row) * width_ * 2;
      for (int pair = 0; pair < width_ / 2; ++pair) {
        out[4 * pair + 0] = y[size_t(row) * width_ + 2 * pair];
        out[4 * pair + 1] = u[size_t(row) * (width_ / 2) + pair];
        out[4 * pair + 2] = y[size_t(row) * width_ + 2 * pair + 1];
        out[4 * pair + 3] = v[size_t(row) * (width_ / 2) + pair];
      }
    }
  }

 private:
  static uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
  }

  static uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 16, 235)); }

  void MakeBackground() {
    bg_y_.assign(size_t(width_) * height_, 0);
    bg_u_.assign(size_t(width_ / 2) * height_, 128);
    bg_v_.assign(size_t(width_ / 2) * height_, 128);
    const int horizon = height_ * 2 / 5;
    const int road = height_ * 3 / 4;
    for (int row = 0; row < height_; ++row) {
      for (int col = 0; col < width_; ++col) {
        int luma;
        int cu = 128, cv = 128;
        if (row < horizon) {
          luma = 170 + 40 * row / std::max(1, horizon);  // sky
          cu = 140;
          cv = 120;
        } else if (row < road) {
          luma = 90 + int(Hash(uint32_t(col / 6) * 131 + uint32_t(row / 6) + seed_) % 30);  // lawn
          cu = 110;
          cv = 115;
        } else {
          luma = 70 + ((col / 40 + row / 40) % 2) * 8;                                // asphalt
          if (row == road + (height_ - road) / 2 && (col / 24) % 2 == 0) luma = 220;  // lane mark
        }
        bg_y_[size_t(row) * width_ + col] = Clamp(luma);
        if ((col & 1) == 0) {
          bg_u_[size_t(row) * (width_ / 2) + col / 2] = uint8_t(cu);
          bg_v_[size_t(row) * (width_ / 2) + col / 2] = uint8_t(cv);
        }
      }
    }
    // Buildings with lit windows standing on the horizon.
    for (int b = 0; b < 5; ++b) {
      const int left = (b * width_) / 5 + width_ / 40;
      const int right = left + width_ / 7;
      const int top =
          horizon - height_ / 8 - int(Hash(uint32_t(b) + seed_) % uint32_t(std::max(1, height_ / 6)));
      for (int row = std::max(0, top); row < horizon + height_ / 10 && row < height_; ++row) {
        for (int col = left; col < right && col < width_; ++col) {
          const bool window = ((col - left) % 12 < 6) && ((row - top) % 14 < 7);
          bg_y_[size_t(row) * width_ + col] = Clamp(window ? 200 : 60 + b * 12);
        }
      }
    }
  }

  void DrawObjects(int index, bool busy, std::vector<uint8_t>* y, std::vector<uint8_t>* u,
                   std::vector<uint8_t>* v) const {
    const int count = busy ? 14 : 3;
    for (int k = 0; k < count; ++k) {
      const uint32_t h = Hash(uint32_t(k) * 7919 + seed_);
      const int size_w = busy ? width_ / 8 + int(h % 17) : width_ / 22 + int(h % 5);
      const int size_h = busy ? height_ / 6 + int(h % 13) : height_ / 9 + int(h % 5);
      const int speed = 1 + int(h % 4);
      const int span = width_ + size_w;
      const int x = int((uint32_t(index * speed) + h) % uint32_t(span)) - size_w;
      const int base_row = height_ / 2 + int(h % uint32_t(std::max(1, height_ / 3)));
      const int top =
          std::min(base_row, height_ - size_h - 1) + (busy ? int((index * (k % 3)) % 7) : 0);
      const int luma = 30 + int(h % 180);
      for (int row = std::max(0, top); row < top + size_h && row < height_; ++row) {
        for (int col = std::max(0, x); col < x + size_w && col < width_; ++col) {
          const int shade = ((col - x) * 4 / std::max(1, size_w)) * 6;
          (*y)[size_t(row) * width_ + col] = Clamp(luma + shade);
          if ((col & 1) == 0) {
            (*u)[size_t(row) * (width_ / 2) + col / 2] = uint8_t(90 + (h >> 8) % 80);
            (*v)[size_t(row) * (width_ / 2) + col / 2] = uint8_t(90 + (h >> 16) % 80);
          }
        }
      }
    }
  }

  void AddNoise(int index, int amplitude, std::vector<uint8_t>* y) const {
    uint32_t state = Hash(uint32_t(index) * 2654435761u + seed_);
    for (uint8_t& p : *y) {
      state = state * 1664525u + 1013904223u;
      const int n = int((state >> 24) % uint32_t(2 * amplitude + 1)) - amplitude;
      p = uint8_t(std::clamp(int(p) + n, 0, 255));
    }
  }

  int width_;
  int height_;
  SceneKind kind_;
  uint32_t seed_;
  std::vector<uint8_t> bg_y_, bg_u_, bg_v_;
};

// A block map of two YUY2 pictures as the encoder thread hands it to the
// encoder: per 8x8 luma block the sum of absolute differences.
inline std::vector<uint16_t> BlockDifferences(const uint8_t* a, const uint8_t* b, int width,
                                              int height) {
  const int columns = width / 8, rows = height / 8;
  std::vector<uint16_t> map(size_t(columns) * rows, 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      int sum = 0;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const size_t at = (size_t(r) * 8 + y) * size_t(width) * 2 + (size_t(c) * 8 + x) * 2;
          sum += std::abs(int(a[at]) - int(b[at]));
        }
      }
      map[size_t(r) * columns + c] = uint16_t(sum);
    }
  }
  return map;
}

}  // namespace dvr::testkit
