/*
 * Builds the inputs of the challenge tests from fixtures and plain texts, and gives them a context
 * whose runtime loop can be driven from the test thread. Work travels to the loop as a loop_task_t
 * record through queue_req_onto_vunt_channel, and the promise in the record tells the test thread
 * that it ran. LoopContext holds the raw context from a successful start-up until its destructor
 * queues the destruction as one more task. That destructor then waits for the count of live
 * runtimes to fall back to where it was.
 */
#include "challenge_test_support.h"

#include <json-c/json.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "core/context/saved_state.h"
#include "base/errors/core_error.h"
#include "vunt/vunt.h"

std::string protect(const char* text) {
  char* out = nullptr;
  intern_encrypt_secret_data(text, &out);
  std::string s = out ? out : "";
  std::free(out);
  return s;
}

std::string unprotect(const char* text) {
  char* plain = nullptr;
  if (!text || intern_decrypt_secret_data(text, &plain, nullptr) != 0) return "<undecryptable>";
  std::string out = plain;
  core_free_secret(&plain);
  return out;
}

std::string read_fixture(const std::string& name) {
  const std::string path = std::string(QORA_SOURCE_DIR) + "/tests/core/challenge/fixtures/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string kind_element(const std::string& kind) {
  json_object* doc = json_tokener_parse(read_fixture("challenge_kinds.json").c_str());
  json_object* element = nullptr;
  if (!doc || !json_object_object_get_ex(doc, kind.c_str(), &element)) throw std::runtime_error("no kind " + kind);
  // The element is borrowed from doc, so its text is copied before the put below releases both.
  std::string text = json_object_to_json_string_ext(element, JSON_C_TO_STRING_PLAIN);
  json_object_put(doc);
  return text;
}

std::string reply_with(const std::vector<std::string>& elements, int status_code) {
  json_object* reply = json_object_new_object();
  json_object_object_add(reply, "status_code", json_object_new_int(status_code));
  json_object_object_add(reply, "uri", json_object_new_string("/checkChallenge.htm"));
  json_object* array = json_object_new_array();
  int idx = 1;
  for (const std::string& text : elements) {
    json_object* element = json_tokener_parse(text.c_str());
    // Adding under an existing key replaces its value, so an index from the fixture gives way: two
    // elements get 1 and 2.
    json_object_object_add(element, "chlng_idx", json_object_new_int(idx++));
    json_object_array_add(array, element);
  }
  json_object_object_add(reply, "chlng", array);
  std::string out = json_object_to_json_string_ext(reply, JSON_C_TO_STRING_PLAIN);
  json_object_put(reply);
  return out;
}

int word(int api, int operation, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error); }

namespace {

struct loop_task_t {
  std::function<void()> fn;
  std::promise<void> done;
};

int run_loop_task(core_ctx_t*, void* record) {
  auto* task = static_cast<loop_task_t*>(record);
  task->fn();
  // Set last: a ready future means that fn has finished, and the waiting side may then drop the
  // record.
  task->done.set_value();
  return 0;
}

}  // namespace

LoopContext::LoopContext(FakeHost* host, int state) {
  host->enable_challenge_entries();
  core_ctx_ptr ctx = make_test_context(host, state);
  set_ctx_text(ctx.get(), &core_ctx_t::platform, "MACOS");
  // Counted before start-up, so the runtime started here is not part of the baseline the
  // destructor waits for.
  runtimes_before_ = vunt_live_runtime_count();
  vunt_runtime_t* runtime = nullptr;
  if (vunt_startup(&runtime, ctx.get(), nullptr, nullptr, core_ctx_runtime_release) != 0) {
    throw std::runtime_error("runtime did not start");
  }
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->runtime = runtime;
  }
  // Until here a throw leaves the context to the smart pointer; from here on the destructor has to
  // destroy it.
  ctx_ = ctx.release();
}

LoopContext::~LoopContext() {
  if (ctx_) {
    core_ctx_t* ctx = ctx_;
    // As in the product, the context goes on its own loop thread.
    auto* task = new loop_task_t;
    task->fn = [ctx]() mutable { destroyCoreContext(&ctx); };
    std::future<void> done = task->done.get_future();
    if (queue_req_onto_vunt_channel(&run_loop_task, ctx, task) == 0) {
      done.wait_for(std::chrono::seconds(10));
    }
    delete task;
  }
  // Also runs after forget(). The wait is bounded at 1000 rounds of 5 ms, about 5 seconds.
  for (int i = 0; i < 1000 && vunt_live_runtime_count() > runtimes_before_; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LoopContext::run_on_loop(const std::function<void()>& fn) const {
  loop_task_t task;
  task.fn = fn;
  std::future<void> done = task.done.get_future();
  if (queue_req_onto_vunt_channel(&run_loop_task, ctx_, &task) != 0) throw std::runtime_error("queue refused");
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw std::runtime_error("loop stuck");
}

// A step queued before round 1 runs in it, and whatever that step queues is ahead of the empty
// task of round 2.
void LoopContext::drain() const {
  // Each round runs after everything queued before it; steps queue at most a few more.
  for (int i = 0; i < 4; ++i) run_on_loop([] {});
}
