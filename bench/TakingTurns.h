// The sides of a comparison run in turns within one benchmark loop, each
// timed on its own by the wall clock. Run one benchmark after another, a side
// inherits the state the earlier one left (files still to be written back,
// caches filled or flushed, a machine busier or quieter by then); taking
// turns, and rotating which side goes first, gives every side the same share
// of it, so their ratio holds within one run. One thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

namespace zbbench {

template <size_t N>
class CTakingTurns {
 public:
  explicit CTakingTurns(std::array<std::function<void()>, N> sides) : m_sides(std::move(sides)) {}

  // Runs every side once, the first one after the previous round's first.
  void Round() {
    for (size_t turn = 0; turn < N; ++turn) {
      const size_t side = (m_first + turn) % N;
      const Clock::time_point start = Clock::now();
      m_sides[side]();
      m_spent[side] += Clock::now() - start;
    }
    m_first = (m_first + 1) % N;
    ++m_rounds;
  }

  // Microseconds one turn of `side` took on average; 0 before any round.
  double Microseconds(size_t side) const {
    if (m_rounds == 0) return 0;
    return std::chrono::duration<double, std::micro>(m_spent[side]).count() / static_cast<double>(m_rounds);
  }

  // The time `side` took against the time `baseline` took.
  double Ratio(size_t side, size_t baseline) const {
    const double base = Microseconds(baseline);
    return base > 0 ? Microseconds(side) / base : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;

  const std::array<std::function<void()>, N> m_sides;
  std::array<Clock::duration, N> m_spent{};
  size_t m_first = 0;
  long m_rounds = 0;
};

}  // namespace zbbench
