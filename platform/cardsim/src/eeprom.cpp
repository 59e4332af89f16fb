// The 24C02 state machine: start, address byte, word address, page writes,
// current-address and sequential reads, stop.

#include "eeprom.h"

namespace dvr::cardsim {
namespace {
// Decodes a two-wire bus from level changes and plays the memory chip on it. Update sorts a change
// into a start, a stop or a clock edge: OnRise samples a bit, OnFall decides what the data line
// carries next and hands a full byte to ByteReceived. phase_ says who owns the data line, step_
// what the next received byte means. pointer_ outlives starts and stops, so a read can continue
// from an address written earlier.
constexpr uint8_t kAddress = 0xA0;
}

// Returns the bus side to idle with both lines high; the stored bytes and pointer_ stay as they
// were.
void Eeprom::Reset() {
  scl_ = sda_ = true;
  sda_out_ = true;
  phase_ = Phase::kIdle;
  bits_ = 0;
}

bool Eeprom::Update(bool scl, bool sda) {
  if (!present) return true;
  // Needs the clock high before and after the change; if both lines move at once, it counts as a
  // clock edge.
  if (scl_ && scl && sda_ != sda) {
    // Data change while the clock is high: start or stop.
    sda_ = sda;
    if (!sda) {
      OnStart();
    } else {
      phase_ = Phase::kIdle;
      sda_out_ = true;
    }
    return sda_out_;
  }
  sda_ = sda;
  if (scl != scl_) {
    scl_ = scl;
    if (scl) {
      OnRise(sda);
    } else {
      OnFall();
    }
  }
  return sda_out_;
}

void Eeprom::OnStart() {
  phase_ = Phase::kReceive;
  step_ = Step::kAddress;
  bits_ = 0;
  shift_ = 0;
  sda_out_ = true;
}

void Eeprom::OnRise(bool sda) {
  switch (phase_) {
    case Phase::kReceive:
      if (bits_ < 8) {
        shift_ = static_cast<uint8_t>((shift_ << 1) | (sda ? 1 : 0));
        ++bits_;
      }
      break;
    case Phase::kTransmit:
      ++bits_;
      break;
    case Phase::kMasterAck:
      master_ack_ = !sda;
      break;
    default:
      break;
  }
}

void Eeprom::ByteReceived() {
  ack_pending_ = true;
  switch (step_) {
    case Step::kAddress:
      // Bit 0 is the direction: 0xA0 selects writing, 0xA1 reading.
      if ((shift_ & 0xFE) != kAddress) {
        ack_pending_ = false;
        phase_ = Phase::kIdle;  // not us: wait for the next start
        return;
      }
      step_ = (shift_ & 1) ? Step::kRead : Step::kWord;
      break;
    case Step::kWord:
      pointer_ = shift_;
      step_ = Step::kData;
      break;
    case Step::kData:
      bytes_[pointer_] = shift_;
      // Page writes wrap within the 8-byte page.
      pointer_ = static_cast<uint8_t>((pointer_ & 0xF8) | ((pointer_ + 1) & 7));
      break;
    case Step::kRead:
      break;
  }
}

void Eeprom::OnFall() {
  switch (phase_) {
    case Phase::kReceive:
      // The start's own falling edge arrives with bits_ at 0 and is ignored here.
      if (bits_ == 8) {
        ByteReceived();
        if (ack_pending_) {
          sda_out_ = false;
          phase_ = Phase::kAckOut;
        }
      }
      break;
    case Phase::kAckOut:
      // End of the acknowledge clock.
      sda_out_ = true;
      bits_ = 0;
      shift_ = 0;
      if (step_ == Step::kRead) {
        phase_ = Phase::kTransmit;
        sda_out_ = (bytes_[pointer_] & 0x80) != 0;
      } else {
        phase_ = Phase::kReceive;
      }
      break;
    case Phase::kTransmit:
      if (bits_ < 8) {
        // OnRise has counted the bits already sampled, so bits_ = 1 puts out bit 6.
        sda_out_ = ((bytes_[pointer_] >> (7 - bits_)) & 1) != 0;
      } else {
        sda_out_ = true;  // the master's acknowledge bit
        master_ack_ = false;
        phase_ = Phase::kMasterAck;
      }
      break;
    case Phase::kMasterAck:
      // Advances even without an acknowledge, so the next current-address read begins one byte on;
      // 0xFF wraps to 0.
      pointer_ = static_cast<uint8_t>(pointer_ + 1);
      if (master_ack_) {
        bits_ = 0;
        phase_ = Phase::kTransmit;
        sda_out_ = (bytes_[pointer_] & 0x80) != 0;
      } else {
        phase_ = Phase::kIdle;
        sda_out_ = true;
      }
      break;
    case Phase::kIdle:
      break;
  }
}

}  // namespace dvr::cardsim
