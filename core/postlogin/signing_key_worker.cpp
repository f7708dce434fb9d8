// The worker threads that make the user's signing key, and their record in the context.
#include "core/postlogin/signing_key_worker.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/challenge/challenge_util.h"
#include "core/context/core_context.h"
#include "core/crypto/crypto_rsa.h"
#include "core/postlogin/postlogin_state.h"

namespace {

constexpr int kErrBusy = 1;
constexpr int kErrNoThread = 26;

std::atomic<void (*)(int)> g_test_hook{nullptr};

// What a worker and the loop thread share. The worker reads only its own copies; `ctx` is
// touched (to queue the continuation) only while `wanted` holds, under `lock`, so whoever clears
// `wanted` under the lock knows the worker will not touch the context again.
struct key_job_t {
  std::mutex lock;
  bool wanted = true;             // under lock
  core_signing_key_t key;         // under lock: the result, until the continuation takes it
  std::atomic<bool> finished{false};  // the worker is past its last use of the job's context

  core_ctx_t* ctx = nullptr;
  core_queued_handler_fn ready = nullptr;
  std::string common_name;
  int bits = 0;
  int days = 0;
  uint64_t id = 0;
};

void* token_of(uint64_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
uint64_t id_of(void* token) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(token)); }

void run_job(std::shared_ptr<key_job_t> job) {
  if (void (*hook)(int) = g_test_hook.load()) hook(0);
  core_signing_key_t key;
  key.rc = rsa_generate_key(job->common_name.c_str(), &key.key_pem, &key.key_len, &key.cert_pem, &key.cert_len,
                            &key.not_before, &key.not_after, 0, job->bits, job->days);
  {
    std::lock_guard<std::mutex> guard(job->lock);
    if (job->wanted) {
      job->key.take(&key);
      // The token names the generation, not memory: a continuation that runs after the job was
      // dropped finds nothing under it. If the loop is gone, nobody continues: the key is wiped
      // with the job.
      if (queue_req_onto_vunt_channel(job->ready, job->ctx, token_of(job->id)) != 0) job->key.clear();
    }
    job->finished = true;
  }
  if (void (*hook)(int) = g_test_hook.load()) hook(1);
  // `key` (empty, or the unwanted result) is wiped on the way out.
}

struct worker_t {
  std::shared_ptr<key_job_t> job;
  std::thread thread;
};

void join_all(std::vector<worker_t>* workers) {
  for (worker_t& w : *workers) {
    if (w.thread.joinable()) w.thread.join();
  }
  workers->clear();
}

void drop(key_job_t* job) {
  std::lock_guard<std::mutex> guard(job->lock);
  job->wanted = false;
  job->key.clear();
}

}  // namespace

// The context's record of its generations (core_postlogin_state_t::signing_key_jobs), read and
// changed under the context's lock.
struct core_signing_key_jobs_t {
  std::vector<worker_t> workers;  // every worker not yet joined
  uint64_t current = 0;           // the generation the session waits for (0: none)
  uint64_t next_id = 1;
  char* work = nullptr;           // the current generation's waiting work
};

void core_signing_key_t::clear() {
  if (key_pem) OPENSSL_cleanse(key_pem, static_cast<size_t>(key_len));
  std::free(key_pem);
  std::free(cert_pem);
  std::free(not_before);
  std::free(not_after);
  key_pem = cert_pem = not_before = not_after = nullptr;
  key_len = cert_len = 0;
}

void core_signing_key_t::take(core_signing_key_t* other) {
  clear();
  rc = other->rc;
  std::swap(key_pem, other->key_pem);
  std::swap(key_len, other->key_len);
  std::swap(cert_pem, other->cert_pem);
  std::swap(cert_len, other->cert_len);
  std::swap(not_before, other->not_before);
  std::swap(not_after, other->not_after);
}

namespace {

// Takes the finished workers out of the record (caller holds the context's lock); the caller
// joins them after letting the lock go.
std::vector<worker_t> take_finished(core_signing_key_jobs_t* jobs) {
  std::vector<worker_t> done;
  if (!jobs) return done;
  for (auto it = jobs->workers.begin(); it != jobs->workers.end();) {
    if (it->job->finished && it->job->id != jobs->current) {
      done.push_back(std::move(*it));
      it = jobs->workers.erase(it);
    } else {
      ++it;
    }
  }
  return done;
}

std::shared_ptr<key_job_t> job_of(core_signing_key_jobs_t* jobs, uint64_t id) {
  if (!jobs || id == 0) return nullptr;
  for (worker_t& w : jobs->workers) {
    if (w.job->id == id) return w.job;
  }
  return nullptr;
}

}  // namespace

bool intern_signing_key_in_flight(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  const core_signing_key_jobs_t* jobs = core_postlogin_state(ctx)->signing_key_jobs;
  return jobs && jobs->current != 0;
}

int intern_signing_key_start(core_ctx_t* ctx, const std::string& common_name, int bits, int days,
                             core_queued_handler_fn ready, char* work) {
  auto job = std::make_shared<key_job_t>();
  job->ctx = ctx;
  job->ready = ready;
  job->common_name = common_name;
  job->bits = bits;
  job->days = days;
  std::vector<worker_t> finished;
  int rc = 0;
  {
    core_ctx_lock_t guard(ctx);
    core_postlogin_state_t* s = core_postlogin_state(ctx);
    if (!s->signing_key_jobs) s->signing_key_jobs = new core_signing_key_jobs_t;
    core_signing_key_jobs_t* jobs = s->signing_key_jobs;
    finished = take_finished(jobs);
    if (jobs->current != 0) {
      rc = kErrBusy;
    } else {
      job->id = jobs->next_id++;
      // The worker cannot reach the context's lock before this block ends, and its continuation
      // runs on this (the loop) thread: the record below is complete before either looks.
      try {
        // Room first: once the thread runs, nothing below may throw.
        jobs->workers.reserve(jobs->workers.size() + 1);
        std::thread thread(run_job, job);
        jobs->workers.push_back(worker_t{job, std::move(thread)});
        jobs->current = job->id;
        jobs->work = work;
      } catch (...) {
        rc = kErrNoThread;
      }
    }
  }
  join_all(&finished);
  return rc;
}

bool intern_signing_key_take(core_ctx_t* ctx, void* token, core_signing_key_t* out_key, char** out_work) {
  const uint64_t id = id_of(token);
  std::shared_ptr<key_job_t> job;
  std::vector<worker_t> finished;
  {
    core_ctx_lock_t guard(ctx);
    core_signing_key_jobs_t* jobs = core_postlogin_state(ctx)->signing_key_jobs;
    if (!jobs || jobs->current != id || !(job = job_of(jobs, id))) return false;
    jobs->current = 0;
    *out_work = jobs->work;
    jobs->work = nullptr;
    finished = take_finished(jobs);
  }
  {
    std::lock_guard<std::mutex> guard(job->lock);
    out_key->take(&job->key);
  }
  join_all(&finished);
  return true;
}

void intern_signing_key_cancel(core_ctx_t* ctx) {
  std::shared_ptr<key_job_t> job;
  char* work = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->postlogin || !ctx->postlogin->signing_key_jobs) return;
    core_signing_key_jobs_t* jobs = ctx->postlogin->signing_key_jobs;
    job = job_of(jobs, jobs->current);
    jobs->current = 0;
    work = jobs->work;
    jobs->work = nullptr;
  }
  // The worker itself is joined later (the next generation, or the context's release): the user
  // does not wait for a key nobody wants.
  if (job) drop(job.get());
  chlng::wipe_free(work);
}

void intern_signing_key_release(core_ctx_t* ctx) {
  core_signing_key_jobs_t* jobs = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->postlogin) return;
    jobs = ctx->postlogin->signing_key_jobs;
    ctx->postlogin->signing_key_jobs = nullptr;
  }
  if (!jobs) return;
  for (worker_t& w : jobs->workers) drop(w.job.get());
  join_all(&jobs->workers);
  chlng::wipe_free(jobs->work);
  delete jobs;
}

void intern_signing_key_set_test_hook(void (*hook)(int phase)) { g_test_hook = hook; }
