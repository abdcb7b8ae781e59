// How fast this machine's gRPC (the one the addon links) takes a DoGet
// answer off a connection when nothing else is done with it: the messages
// are counted and dropped on gRPC's own thread, the next read started from
// its callback. With --copy each message's bytes are also copied into one
// result block (mapped in ahead with MAP_POPULATE, so the copy meets no
// fault), on that same thread or (--copy-on-worker) on a second thread while
// gRPC reads the next. It bounds what any client built on this gRPC can
// reach against the same server, and with --arg the effect of a channel
// argument can be seen without the rest of the client.
//
//   doget_drain_bench --port P --query 'bench:1GiB;shape=numeric' [--repeat 5]
//                     [--copy] [--copy-on-worker] [--arg grpc.name=INT ...]
//                     [--quota BYTES]   (a resource quota of that size for the channel)
//
// The ticket is the benchmark server's (bench/peers/flight_server.py): one
// endpoint. Prints one line a run and a JSON summary on the last line.
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string varint(uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}

// A Ticket message: field 1, the server's ticket bytes.
grpc::ByteBuffer ticket_request(const std::string& query) {
  std::string ticket = std::string("orvane-bench\0q", 14) + query + std::string("\0" "0", 2);
  std::string wire(1, '\x0a');
  wire += varint(ticket.size());
  wire += ticket;
  grpc::Slice slice(wire);
  return grpc::ByteBuffer(&slice, 1);
}

struct Options {
  int port = 0;
  std::string query = "bench:1GiB;shape=numeric";
  int repeat = 5;
  bool copy = false;
  bool copy_on_worker = false;
  std::vector<std::pair<std::string, int>> args;
  size_t quota = 0;  // bytes of a resource quota for the channel; 0: none
};

// Where --copy puts the bytes: a block mapped in before the run.
struct Block {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t used = 0;
  explicit Block(size_t bytes) : size(bytes) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    data = static_cast<uint8_t*>(p);
  }
  ~Block() { munmap(data, size); }
  void append(const grpc::ByteBuffer& message) {
    std::vector<grpc::Slice> slices;
    if (!message.Dump(&slices).ok()) return;
    for (const auto& slice : slices) {
      const size_t n = std::min(slice.size(), size - used);
      std::memcpy(data + used, slice.begin(), n);
      used += n;
    }
  }
};

// Copies messages handed over by gRPC's thread, in order, on a thread of
// its own.
class Copier {
 public:
  explicit Copier(Block& block) : block_(block), thread_([this] { run(); }) {}
  ~Copier() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  void push(grpc::ByteBuffer message) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
  }
  void drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty() && stop_) return;
      grpc::ByteBuffer message = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      block_.append(message);
      message.Clear();
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }
  Block& block_;
  std::mutex mutex_;
  std::condition_variable ready_, idle_;
  std::deque<grpc::ByteBuffer> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class Drain final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  Drain(grpc::GenericStub& stub, const std::string& query, Block* block, Copier* copier)
      : request_(ticket_request(query)), block_(block), copier_(copier) {
    stub.PrepareBidiStreamingCall(&context_, "/arrow.flight.protocol.FlightService/DoGet", grpc::StubOptions(), this);
    StartWriteLast(&request_, grpc::WriteOptions());
    StartRead(&incoming_);
    StartCall();
  }
  void OnReadDone(bool ok) override {
    if (!ok) return;
    bytes_ += incoming_.Length();
    ++messages_;
    if (copier_) {
      copier_->push(std::move(incoming_));
      incoming_ = grpc::ByteBuffer();
    } else if (block_) {
      block_->append(incoming_);
    }
    incoming_.Clear();
    StartRead(&incoming_);
  }
  void OnDone(const grpc::Status& status) override {
    std::lock_guard lock(mutex_);
    status_ = status;
    done_ = true;
    finished_.notify_all();
  }
  grpc::Status wait() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_; });
    return status_;
  }
  uint64_t bytes_ = 0;
  uint64_t messages_ = 0;

 private:
  grpc::ClientContext context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer incoming_;
  Block* block_;
  Copier* copier_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  grpc::Status status_;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") o.port = std::stoi(next());
    else if (a == "--query") o.query = next();
    else if (a == "--repeat") o.repeat = std::stoi(next());
    else if (a == "--copy") o.copy = true;
    else if (a == "--quota") o.quota = std::stoull(next());
    else if (a == "--copy-on-worker") o.copy = o.copy_on_worker = true;
    else if (a == "--arg") {
      const std::string v = next();
      const auto eq = v.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--arg wants name=integer\n");
        std::exit(2);
      }
      o.args.emplace_back(v.substr(0, eq), std::stoi(v.substr(eq + 1)));
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  if (o.port == 0) {
    std::fprintf(stderr, "--port is needed\n");
    std::exit(2);
  }
  return o;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // The addon's allocator setting (src/memory/freed_memory.cc), unless
  // GLIBC_TUNABLES chooses one: without it every message's slices are
  // faulted in afresh, which no client of ours pays.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (!tunables || !std::strstr(tunables, "trim_threshold")) mallopt(M_TRIM_THRESHOLD, 32 << 20);
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  for (const auto& [name, value] : options.args) args.SetInt(name, value);
  grpc::ResourceQuota quota("doget_drain_bench");
  if (options.quota > 0) {
    quota.Resize(options.quota);
    args.SetResourceQuota(quota);
  }
  auto channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(options.port),
                                           grpc::InsecureChannelCredentials(), args);
  grpc::GenericStub stub(channel);
  std::vector<double> seconds;
  std::vector<double> cpu;
  uint64_t bytes = 0;
  for (int run = 0; run < options.repeat; ++run) {
    std::unique_ptr<Block> block;
    if (options.copy) block = std::make_unique<Block>(size_t{5} << 28);
    std::unique_ptr<Copier> copier;
    if (options.copy_on_worker) copier = std::make_unique<Copier>(*block);
    const double cpu_before = cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    Drain drain(stub, options.query, block.get(), copier.get());
    const grpc::Status status = drain.wait();
    if (copier) copier->drain();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double used = cpu_seconds() - cpu_before;
    if (!status.ok()) {
      std::fprintf(stderr, "DoGet failed: %s\n", status.error_message().c_str());
      return 1;
    }
    bytes = drain.bytes_;
    seconds.push_back(elapsed);
    cpu.push_back(used);
    std::printf("run %d: %.3f s, %.0f MiB/s, %llu messages, CPU %.3f s\n", run, elapsed,
                drain.bytes_ / elapsed / (1 << 20), static_cast<unsigned long long>(drain.messages_), used);
    std::fflush(stdout);
  }
  // The form of the Python peers' reports (bench/peers/pyarrow_client.py).
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"peer\": \"grpc drain\", \"modes\": {\"%s\": {\"bytes\": %llu, \"rows\": 0, \"batches\": 0, "
              "\"peak_rss_first_bytes\": %ld, \"seconds\": [",
              options.copy ? "copy" : "drain", static_cast<unsigned long long>(bytes), usage.ru_maxrss * 1024L);
  for (size_t i = 0; i < seconds.size(); ++i) std::printf("%s%.6f", i ? ", " : "", seconds[i]);
  std::printf("], \"cpu_seconds\": [");
  for (size_t i = 0; i < cpu.size(); ++i) std::printf("%s%.6f", i ? ", " : "", cpu[i]);
  std::printf("]}}}\n");
  return 0;
}
