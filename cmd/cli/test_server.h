/*
 * Requests are handled on the server's threads while the test queues replies and reads the record,
 * so one mutex guards the queue, the handler and the record. An answer comes from the handler if
 * one is set, else from the oldest queued reply, else it is status 599. The constructor returns
 * once the server runs, and the destructor stops it before joining its thread.
 */
#pragma once

// An HTTP server on 127.0.0.1 for in-process tests: it answers with scripted replies (or a
// handler) and records every request it receives.

#include <httplib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace cmd::cli::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;

  // Gives an empty string for an absent header as well as for an empty one; hasHeader tells them
  // apart.
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  httplib::Headers headers = {};
  std::string contentType = "application/json";
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestServer() {
    server_.set_tcp_nodelay(true);
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
      // The handler is copied under the lock and called after it is released, so it may itself
      // call reply() or requests() without deadlock.
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.path, request.headers, request.body});
        handler = handler_;
        // While a handler is set, queued replies stay in the queue.
        if (!handler && !replies_.empty()) {
          ScriptedReply reply = replies_.front();
          replies_.pop_front();
          response.status = reply.status;
          for (const auto& [name, value] : reply.headers) response.set_header(name, value);
          response.set_content(reply.body, reply.contentType);
          return;
        }
      }
      if (handler) {
        handler(request, response);
      } else {
        response.status = 599;
        response.set_content("no reply scripted", "text/plain");
      }
    };
    server_.Post(".*", handle);
    server_.Get(".*", handle);
    // Binding comes before the thread starts: the port is known to port(), and a failed bind
    // throws with no thread left to join.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server cannot bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TestServer() {
    // stop() makes listen_after_bind return; without it the join would wait forever.
    server_.stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_);
  }

  void reply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  void reply(int status, std::string body) { reply(ScriptedReply{status, std::move(body)}); }
  void handle(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::deque<ScriptedReply> replies_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace cmd::cli::testing
