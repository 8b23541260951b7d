// Peak resident memory of the parent's share of `tavlo batch --stats` against the number of
// pairs: each pair's field arrives as the bytes a worker sends, out of order as from four
// workers, is unpacked and merged, and the statistics are rendered at the end. Beside it, in
// the same run, the same fields kept until the end (what a two-pass computation would need),
// which grows with the pairs. Each measurement runs in a fresh process of its own.
//   stats_memory [REPETITIONS]      (default 5)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "libtavlo/random.hpp"
#include "libtavlo/stats.hpp"
#include "libtavlo/writers.hpp"

namespace {

using namespace tavlo;

constexpr std::size_t kNx = 28, kNy = 38; // the grid of a 480 x 640 frame at the defaults
constexpr std::size_t kWorkers = 4;

std::string fieldBytes(Random& rng) {
  std::vector<double> xi(kNx), yi(kNy), u(kNx * kNy), v(kNx * kNy);
  for (std::size_t i = 0; i < kNx; ++i)
    xi[i] = 24.5 + 16.0 * static_cast<double>(i);
  for (std::size_t j = 0; j < kNy; ++j)
    yi[j] = 24.5 + 16.0 * static_cast<double>(j);
  for (std::size_t k = 0; k < u.size(); ++k) {
    u[k] = 0.5 + 0.2 * rng.normal();
    v[k] = 0.3 + 0.1 * rng.normal();
  }
  return packField(Field(std::move(xi), std::move(yi), std::move(u), std::move(v)));
}

struct Figures {
  long peakKb = 0;
  std::size_t held = 0; // partial results held at most
};

// The pairs in the order four workers would finish them: each of the next four may be next.
std::vector<std::size_t> arrivalOrder(std::size_t pairs, Random& rng) {
  std::vector<std::size_t> order, running;
  std::size_t next = 0;
  while (order.size() < pairs) {
    while (running.size() < kWorkers && next < pairs)
      running.push_back(next++);
    std::size_t k = rng.next() % running.size();
    order.push_back(running[k]);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return order;
}

Figures measure(std::size_t pairs, bool keepAll) {
  Random rng(pairs);
  Figures f;
  SequenceStats stats(pairs);
  std::vector<Field> kept;
  std::size_t written = 0;
  for (std::size_t k : arrivalOrder(pairs, rng)) {
    std::string bytes = fieldBytes(rng);
    Field field = unpackField(bytes);
    if (keepAll)
      kept.push_back(std::move(field));
    else
      stats.add(k, WindowStats(field));
    f.held = std::max(f.held, stats.held());
  }
  if (keepAll) {
    WindowStats all;
    for (const Field& field : kept)
      all.add(field);
    written = renderCsv(statsResults(all.result(), {}, 480), RunInfo{}).size();
  } else {
    written = renderCsv(statsResults(stats.total().result(), {}, 480), RunInfo{}).size();
  }
  if (written == 0)
    std::abort();
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  f.peakKb = u.ru_maxrss;
  return f;
}

// In a child, so that each figure is that measurement's own peak.
Figures measureApart(std::size_t pairs, bool keepAll) {
  int fd[2];
  if (pipe(fd) != 0)
    std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    Figures f = measure(pairs, keepAll);
    if (write(fd[1], &f, sizeof f) != sizeof f)
      _exit(1);
    _exit(0);
  }
  close(fd[1]);
  Figures f;
  if (read(fd[0], &f, sizeof f) != sizeof f)
    std::abort();
  close(fd[0]);
  waitpid(pid, nullptr, 0);
  return f;
}

} // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::size_t counts[] = {10, 100, 1000, 10000};
  std::printf("fields of %zu x %zu windows (%zu bytes each as sent), %d repetitions\n", kNx, kNy,
              2 * sizeof(uint64_t) + (kNx + kNy + 2 * kNx * kNy) * sizeof(double), repetitions);
  std::printf("%8s  %22s  %8s  %22s  %8s  %6s\n", "pairs", "streaming KB min/median", "ratio",
              "all kept KB min/median", "ratio", "held");
  long base[2] = {0, 0};
  for (std::size_t n : counts) {
    long median[2];
    long best[2];
    std::size_t held = 0;
    for (int mode = 0; mode < 2; ++mode) {
      // Keeping every field of 10,000 pairs needs 350 MB: that row shows the trend at 1000.
      if (mode == 1 && n > 1000) {
        median[1] = best[1] = 0;
        continue;
      }
      std::vector<long> kb;
      for (int r = 0; r < repetitions; ++r) {
        Figures f = measureApart(n, mode == 1);
        kb.push_back(f.peakKb);
        held = mode == 0 ? std::max(held, f.held) : held;
      }
      std::sort(kb.begin(), kb.end());
      best[mode] = kb.front();
      median[mode] = kb[kb.size() / 2];
      if (n == counts[0])
        base[mode] = median[mode];
    }
    char kept[64] = "-", keptRatio[16] = "-";
    if (median[1]) {
      std::snprintf(kept, sizeof kept, "%ld / %ld", best[1], median[1]);
      std::snprintf(keptRatio, sizeof keptRatio, "%.2f", double(median[1]) / double(base[1]));
    }
    std::printf("%8zu  %10ld / %-9ld  %8.2f  %22s  %8s  %6zu\n", n, best[0], median[0],
                double(median[0]) / double(base[0]), kept, keptRatio, held);
  }
  std::printf("ratio: median peak against that of %zu pairs; held: partial results held at most\n",
              counts[0]);
  return 0;
}
