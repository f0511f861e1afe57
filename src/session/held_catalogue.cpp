// SPDX-License-Identifier: MIT
// The packed catalogue: a catalogue is a plain block of bytes, mostly zeros
// for a menu that does not fill it, so its bytes are kept without the long
// runs of zeros, and put back whole into a fresh anonymous mapping.
#include "session/held_catalogue.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace velmorin {
namespace {

static_assert(std::is_trivially_copyable_v<ProgramState>,
              "a catalogue is kept and put back as its bytes");

// Zeros shorter than this stay in a record: a record costs 8 bytes.
constexpr std::size_t kLeftOutZeros = 16;
constexpr std::size_t kMappedBytes = (sizeof(ProgramState) + 4095) & ~std::size_t{4095};

// The catalogue should no mapping be had: untouched until then.
ProgramState& Fallback() {
  static ProgramState catalogue;
  return catalogue;
}

void PutNumber(std::string& out, uint32_t number) {
  out.append(reinterpret_cast<const char*>(&number), sizeof number);
}

uint32_t TakeNumber(std::string_view& in) {
  uint32_t number = 0;
  std::memcpy(&number, in.data(), sizeof number);
  in.remove_prefix(sizeof number);
  return number;
}

std::span<unsigned char> BytesOf(ProgramState& state) {
  return {reinterpret_cast<unsigned char*>(&state), sizeof state};
}

}  // namespace

std::string PackZeroRuns(std::span<const unsigned char> bytes) {
  std::string packed;
  std::size_t at = 0;
  while (at < bytes.size()) {
    while (at < bytes.size() && bytes[at] == 0) ++at;
    if (at == bytes.size()) break;
    // A stretch ends at the first run of kLeftOutZeros zeros, or at the end.
    std::size_t end = at;
    std::size_t zeros = 0;
    while (end < bytes.size() && zeros < kLeftOutZeros) {
      zeros = bytes[end] == 0 ? zeros + 1 : 0;
      ++end;
    }
    end -= zeros;
    PutNumber(packed, static_cast<uint32_t>(at));
    PutNumber(packed, static_cast<uint32_t>(end - at));
    packed.append(reinterpret_cast<const char*>(bytes.data() + at), end - at);
    at = end;
  }
  return packed;
}

void UnpackZeroRuns(std::string_view packed, std::span<unsigned char> bytes) {
  if (bytes.empty()) return;
  std::memset(bytes.data(), 0, bytes.size());
  while (packed.size() >= 2 * sizeof(uint32_t)) {
    const uint32_t offset = TakeNumber(packed);
    const uint32_t length = TakeNumber(packed);
    std::memcpy(bytes.data() + offset, packed.data(), length);
    packed.remove_prefix(length);
  }
}

HeldCatalogue::~HeldCatalogue() {
  if (open_ != nullptr && open_ != &Fallback()) ::munmap(open_, kMappedBytes);
}

ProgramState& HeldCatalogue::Open() {
  if (open_ != nullptr) return *open_;
  void* const mapped =
      ::mmap(nullptr, kMappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  open_ = mapped != MAP_FAILED ? new (mapped) ProgramState : &Fallback();
  if (!packed_) {
    *open_ = ProgramState{};
  } else {
    UnpackZeroRuns(*packed_, BytesOf(*open_));
    packed_.reset();  // its heap back while the catalogue is open
  }
  return *open_;
}

void HeldCatalogue::Pack() {
  if (open_ == nullptr) return;
  packed_ = PackZeroRuns(BytesOf(*open_));
  if (open_ != &Fallback()) ::munmap(open_, kMappedBytes);
  open_ = nullptr;
}

}  // namespace velmorin
