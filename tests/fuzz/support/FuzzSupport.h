#ifndef TESTS_FUZZ_SUPPORT_FUZZSUPPORT_H
#define TESTS_FUZZ_SUPPORT_FUZZSUPPORT_H

// What every fuzz target shares: one working directory for the whole run, and the check
// of an invariant that stops the run with the input shown when it does not hold (the
// fuzzer then keeps the input as a crash).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// A directory made for this process under $TMPDIR (or /tmp), "kelvara-fuzz-XXXXXX",
// removed with everything in it when the process exits normally. Targets keep every
// file they make inside it.
const std::string& workDirectory();

// The bytes as one line: printable ASCII as it is, everything else as \xHH.
std::string escaped(std::string_view bytes);

// When `holds` is false: prints "invariant broken: <what>", the detail and the input
// (escaped) to standard error and aborts.
void require(bool holds, std::string_view what, std::string_view detail,
             const std::uint8_t* data, std::size_t size);

// One input of a target, so that checks need not pass it along: require() as above,
// and requireWith() whose detail is made only when the check fails (checks on a hot
// path stay cheap).
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  void require(bool holds, std::string_view what, std::string_view detail) const {
    fuzz::require(holds, what, detail, data, size);
  }
  template <typename Detail>
  void requireWith(bool holds, std::string_view what, const Detail& detail) const {
    if (!holds) fuzz::require(false, what, detail(), data, size);
  }
};

}  // namespace fuzz

#endif  // TESTS_FUZZ_SUPPORT_FUZZSUPPORT_H
