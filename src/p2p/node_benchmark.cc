// Throughput and CPU cost of one stream between two QUIC nodes on loopback, beside the
// same transfer over a plain TCP socket pair; and the time to connect (handshake).
#include "p2p/node.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

namespace plovik::p2p {
namespace {

// Adds user and system CPU time for the whole process, so both nodes' threads count toward the
// cost, not just the benchmark loop.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<Host> LoopbackNode() {
  NodeOptions o;
  o.listen = {*Multiaddr::Parse("/ip4/127.0.0.1/udp/0/quic-v1")};
  return std::move(*NewNode(std::move(o)));
}

void BM_QuicStream(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  auto a = LoopbackNode();
  auto b = LoopbackNode();
  // The sink drains until Read fails, which is EOF after the sender's CloseWrite, and then writes
  // one byte back as an acknowledgement.
  b->SetStreamHandler("/bench/sink/1.0.0", [](std::shared_ptr<Stream> s) {
    std::vector<uint8_t> buf(256 << 10);
    while (s->Read(buf)) {
    }
    (void)s->Write(AsBytes("k"));
    (void)s->Close();
  });
  const Ctx ctx = Ctx::Background().WithTimeout(120s);
  if (!a->Connect(
          ctx, *AddrInfo::FromMultiaddr(b->ListenAddrs()[0].Encapsulate(P2PComponent(b->id()))))) {
    return state.SkipWithError("connect failed");
  }
  std::vector<uint8_t> chunk(256 << 10, 0x5a);
  double cpu = 0;
  // Each iteration opens a new stream on the one existing connection, so stream negotiation is
  // timed but the connection handshake is not.
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    Result<std::shared_ptr<Stream>> s = a->NewStream(ctx, b->id(), {"/bench/sink/1.0.0"});
    if (!s) return state.SkipWithError("stream failed");
    // The loop writes whole 256 KiB chunks: the 64 MiB argument takes exactly 256 writes, and a
    // size that is not a multiple of the chunk would be rounded up.
    for (std::size_t sent = 0; sent < bytes; sent += chunk.size())
      (void)(*s)->Write(chunk);
    (void)(*s)->CloseWrite();
    uint8_t ack;
    (void)ReadFull(**s, std::span(&ack, 1));
    cpu += CpuSeconds() - c0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // CPU seconds divided by gigabytes moved. For example, 0.5 s over one 64 MiB iteration (about
  // 0.067 GB) gives about 7.5 s/GB.
  state.counters["cpu_s_per_GB"] = cpu / (static_cast<double>(state.iterations() * bytes) / 1e9);
}
BENCHMARK(BM_QuicStream)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TcpStream(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in the zeroed sockaddr lets bind choose a free port, and getsockname then writes that
  // port back into addr for connect.
  bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(ls, 1);
  getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<uint8_t> chunk(256 << 10, 0x5a);
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A backlog of 1 suffices because each iteration makes one connection and accepts it at once.
    int s = accept(ls, nullptr, nullptr);
    std::jthread reader([s] {
      std::vector<uint8_t> buf(256 << 10);
      while (read(s, buf.data(), buf.size()) > 0) {
      }
      close(s);
    });
    // A write may take less than a full chunk, so the count follows the bytes actually written.
    for (std::size_t sent = 0; sent < bytes;) {
      const ssize_t n = write(c, chunk.data(), chunk.size());
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // The half-close makes the reader's read return 0 and end its thread, so the join waits until
    // all the data has been consumed.
    shutdown(c, SHUT_WR);
    reader.join();
    close(c);
    cpu += CpuSeconds() - c0;
  }
  close(ls);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["cpu_s_per_GB"] = cpu / (static_cast<double>(state.iterations() * bytes) / 1e9);
}
BENCHMARK(BM_TcpStream)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QuicConnect(benchmark::State& state) {
  auto b = LoopbackNode();
  const Multiaddr addr = b->ListenAddrs()[0].Encapsulate(P2PComponent(b->id()));
  auto a = LoopbackNode();
  for (auto _ : state) {
    const Ctx ctx = Ctx::Background().WithTimeout(10s);
    if (!a->Connect(ctx, *AddrInfo::FromMultiaddr(addr)))
      return state.SkipWithError("connect failed");
    // Closing the connection is kept out of the timing, so each iteration measures one dial and
    // handshake.
    state.PauseTiming();
    a->ClosePeer(b->id());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QuicConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace plovik::p2p

BENCHMARK_MAIN();
