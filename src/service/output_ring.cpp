#include "service/output_ring.h"

#include <utility>

namespace norvale {

OutputRing::OutputRing() = default;

void OutputRing::push(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  if (size_ == kCapacity) {
    // The newest entry takes the place of the oldest one, which is freed on assignment.
    slots_[first_] = std::move(line);
    first_ = (first_ + 1) % kCapacity;
    return;
  }
  slots_[(first_ + size_) % kCapacity] = std::move(line);
  ++size_;
}

std::vector<std::string> OutputRing::entries() const {
  std::vector<std::string> copy;
  copy.reserve(kCapacity);
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < size_; ++i) copy.push_back(slots_[(first_ + i) % kCapacity]);
  return copy;
}

OutputRing& output_ring() {
  // Never destroyed: capture threads of cores that outlive main may still push at exit.
  static OutputRing* const ring = new OutputRing();
  return *ring;
}

void push_output_line(std::string line) {
  output_ring().push(std::move(line));
}

std::vector<std::string> output_entries() {
  return output_ring().entries();
}

}  // namespace norvale
