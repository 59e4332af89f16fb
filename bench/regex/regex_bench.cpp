// How fast board enumeration's patterns compile and search, and how the
// engine fares on backtracking and on long texts without a match.

#include <benchmark/benchmark.h>

#include <string>

#include "corvak/regex.h"

namespace {

// One location text read the way board enumeration reads it: three
// searches, each from the end of the previous match.
template <typename CharT>
int ReadThreeNumbers(const corvak::BasicRegex<CharT>& number,
                     std::basic_string_view<CharT> text,
                     corvak::BasicMatchState<CharT>* state) {
  int sum = 0;
  int32_t from = 0;
  for (int i = 0; i < 3; ++i) {
    corvak::RegexMatch m = number.Search(text, from, state);
    if (!m.Matched()) break;
    sum += m.End() - m.Start();
    from = m.End();
  }
  return sum;
}

void BM_LocationSearch(benchmark::State& st) {
  corvak::Regex number("\\b\\d+");
  corvak::MatchState state;
  const std::string_view text = "PCI bus 3, device 4, function 0";
  for (auto _ : st) benchmark::DoNotOptimize(ReadThreeNumbers<char>(number, text, &state));
}
BENCHMARK(BM_LocationSearch);

void BM_LocationSearchWide(benchmark::State& st) {
  corvak::WideRegex number(u"\\b\\d+");
  corvak::WideMatchState state;
  const std::u16string_view text = u"PCI bus 3, device 4, function 0";
  for (auto _ : st) benchmark::DoNotOptimize(ReadThreeNumbers<char16_t>(number, text, &state));
}
BENCHMARK(BM_LocationSearchWide);

// Everything board enumeration does with patterns for one interface.
void BM_EnumerationPatterns(benchmark::State& st) {
  const std::string_view id = "PCI\\VEN_1131&DEV_7134&SUBSYS_01385168&REV_01";
  const std::string_view location = "PCI bus 2, device 5, function 0";
  for (auto _ : st) {
    corvak::Regex device("&DEV_....");
    corvak::Regex vendor("\\VEN_....");
    corvak::Regex number("\\b\\d+");
    benchmark::DoNotOptimize(device.Search(id).End());
    benchmark::DoNotOptimize(vendor.Search(id).End());
    benchmark::DoNotOptimize(ReadThreeNumbers<char>(number, location, nullptr));
  }
}
BENCHMARK(BM_EnumerationPatterns);

void BM_BacktrackingRepeat(benchmark::State& st) {
  corvak::Regex re("(?:a|ab)*c");
  std::string text;
  for (int i = 0; i < st.range(0); ++i) text += "ab";
  text += "c";
  corvak::MatchState state;
  for (auto _ : st) benchmark::DoNotOptimize(re.Search(text, 0, &state).End());
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_BacktrackingRepeat)->Arg(16)->Arg(512);

// No first-character scan: every position is tried in turn.
void BM_ScanWithoutMatch(benchmark::State& st) {
  corvak::Regex re("\\d+x");
  const std::string text(st.range(0), 'a');
  corvak::MatchState state;
  for (auto _ : st) benchmark::DoNotOptimize(re.Search(text, 0, &state).Matched());
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScanWithoutMatch)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
