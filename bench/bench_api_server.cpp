// The web front end's health route against a static file of the same size
// from the same server: 1,000 requests from 8 concurrent clients, each
// request on a new connection; and the health route while 32 other
// connections hold a request cut short, against the route alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_server/api_server.hpp"
#include "bench_support.hpp"

namespace {

constexpr int kRequests = 1000;
constexpr int kClients = 8;

// A new connection to 127.0.0.1:`port`. Throws std::runtime_error when
// none can be made.
int connect_to(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    throw std::runtime_error("connect failed");
  }
  return s;
}

// One GET on a new connection, read to the server's close; the bytes read.
std::size_t fetch(int port, const std::string& request) {
  const int s = connect_to(port);
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::size_t total = 0;
  char buf[8192];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) total += static_cast<std::size_t>(n);
  ::close(s);
  return total;
}

// A server over a web folder holding same.txt, as long as the health body.
struct Fixture {
  ScratchDir dir{"qm-bench-web-"};
  std::unique_ptr<api_server::Server> server;
  Fixture() {
    const auto web = dir.path / "web";
    std::filesystem::create_directories(web);
    const std::string body = api_server::health_body(api_server::health_payload("unknown"));
    pyc::write_file_atomic(web / "same.txt", std::string(body.size(), 'x'));
    server = std::make_unique<api_server::Server>(web, dir.path);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// kRequests GETs of `target` from kClients concurrent clients.
void run_clients_once(int port, const std::string& target) {
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<std::thread> clients;
  std::vector<std::size_t> bytes(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = c; i < kRequests; i += kClients) bytes[c] += fetch(port, request);
    });
  }
  for (auto& t : clients) t.join();
  benchmark::DoNotOptimize(bytes.data());
}

void run_clients(benchmark::State& state, const std::string& target) {
  const int port = fixture().server->port();
  for (auto _ : state) run_clients_once(port, target);
}

void BM_Health(benchmark::State& state) { run_clients(state, "/api/health"); }
void BM_StaticSameSize(benchmark::State& state) { run_clients(state, "/same.txt"); }

// The health route while kHeld connections, opened before each iteration,
// have sent a request line and no end of their headers: they wait for their
// deadline on workers of their own, not in the way of the rest.
constexpr int kHeld = 32;
void BM_HealthBesideHeldConnections(benchmark::State& state) {
  const int port = fixture().server->port();
  std::vector<int> held;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kHeld; ++i) {
      const int s = connect_to(port);
      ::send(s, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
      held.push_back(s);
    }
    state.ResumeTiming();
    run_clients_once(port, "/api/health");
    state.PauseTiming();
    for (const int s : held) ::close(s);
    held.clear();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Health)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_StaticSameSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_HealthBesideHeldConnections)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return run_with_ratios(argc, argv, {{"BM_Health", "BM_StaticSameSize", "health / static file", 1.5},
                                      {"BM_HealthBesideHeldConnections", "BM_Health",
                                       "health beside 32 held connections / alone", 1.5}});
}
