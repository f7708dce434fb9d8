// Making the user's signing key on a worker thread (see signing_key_job.h).
#include "core/postlogin/signing_key_job.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/crypto/crypto_rsa.h"
#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/postlogin/postlogin_state.h"
#include "vunt/vunt.h"

namespace {

std::atomic<void (*)(int)> g_hook{nullptr};

void run_hook(int stage) {
  if (auto hook = g_hook.load(std::memory_order_acquire)) hook(stage);
}

struct key_job_t {
  core_ctx_t* ctx = nullptr;  // touched by the worker only while `dropped` is false under `mutex`
  std::string common_name;
  int bits = 0;
  int days = 0;
  core_signing_key_done_fn done = nullptr;
  core_signing_key_drop_fn drop = nullptr;
  void* arg = nullptr;

  std::mutex mutex;
  bool dropped = false;  // under mutex
  std::atomic<bool> worker_done{false};
  std::thread worker;
};

using job_ptr = std::shared_ptr<key_job_t>;

}  // namespace

// The jobs of one context (its post-login record holds them).
struct core_signing_key_jobs_t {
  std::vector<job_ptr> jobs;
};

namespace {

// The key on its way to the loop thread. The runtime frees its core requests with free(), so the
// record is plain and points to the C++ parts.
struct handover_t {
  vunt_core_request_t request;  // first member: the runtime's record
  job_ptr* job;
  core_signing_key_t* key;
};

void free_handover_parts(handover_t* h) {
  delete h->key;
  delete h->job;
  h->key = nullptr;
  h->job = nullptr;
}

// The runtime ended with the key still queued: the context is going, the argument is freed.
void handover_dropped(void* arg1, void* /*arg2*/) {
  auto* h = static_cast<handover_t*>(arg1);
  key_job_t& job = **h->job;
  job.drop(job.arg);
  free_handover_parts(h);
}

// Loop thread: the key arrived. A job dropped since it was queued is not served.
int handover_run(void* arg1, void* /*arg2*/) {
  auto* h = static_cast<handover_t*>(arg1);
  key_job_t& job = **h->job;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> guard(job.mutex);
    dropped = job.dropped;
    // Whatever comes now, the job has handed its key over: a drop no longer concerns it.
    job.dropped = true;
  }
  if (dropped) {
    core_log(CORE_LOG_DEBUG, "DSIG: the new key arrived after its login ended: dropped");
    job.drop(job.arg);
  } else {
    job.done(job.ctx, *h->key, job.arg);
  }
  free_handover_parts(h);
  return 0;
}

void work(job_ptr job) {
  run_hook(0);
  auto* key = new (std::nothrow) core_signing_key_t;
  if (key) {
    char* key_pem = nullptr;
    char* cert_pem = nullptr;
    char* not_before = nullptr;
    char* not_after = nullptr;
    int key_len = 0, cert_len = 0;
    key->result = rsa_generate_key(job->common_name.c_str(), &key_pem, &key_len, &cert_pem, &cert_len, &not_before,
                                   &not_after, 0, job->bits, job->days);
    if (key->result == 0) {
      key->key_pem.assign(key_pem, static_cast<size_t>(key_len));
      key->cert_pem.assign(cert_pem, static_cast<size_t>(cert_len));
      key->not_before = not_before ? not_before : "";
      key->not_after = not_after ? not_after : "";
    }
    if (key_pem) OPENSSL_cleanse(key_pem, static_cast<size_t>(key_len));
    std::free(key_pem);
    std::free(cert_pem);
    std::free(not_before);
    std::free(not_after);
  }

  bool queued = false;
  {
    // While the job is not dropped its context is alive: the drop takes this lock first.
    std::lock_guard<std::mutex> guard(job->mutex);
    if (!job->dropped && key) {
      auto* h = static_cast<handover_t*>(std::calloc(1, sizeof(handover_t)));
      if (h) {
        h->request.function = handover_run;
        h->request.dropped = handover_dropped;
        h->request.arg1 = h;
        h->job = new (std::nothrow) job_ptr(job);
        h->key = key;
        vunt_runtime_t* runtime = nullptr;
        {
          core_ctx_lock_t ctx_guard(job->ctx);
          runtime = job->ctx->runtime;
        }
        queued = h->job && vunt_queue_core_request(runtime, &h->request) == 0;
        if (!queued) {
          delete h->job;
          std::free(h);
        }
      }
      if (!queued) core_log(CORE_LOG_WARN, "DSIG: the new key could not be handed to the loop thread");
    }
  }
  if (!queued) {
    delete key;
    job->drop(job->arg);
  }
  run_hook(1);
  job->worker_done.store(true, std::memory_order_release);
}

// The context's job list, made on first use (caller holds the context's lock).
std::vector<job_ptr>& jobs_of(core_ctx_t* ctx) {
  core_postlogin_state_t* s = core_postlogin_state(ctx);
  if (!s->signing_key_jobs) s->signing_key_jobs = new core_signing_key_jobs_t;
  return s->signing_key_jobs->jobs;
}

std::vector<job_ptr> take_jobs(core_ctx_t* ctx, bool all) {
  std::vector<job_ptr> out;
  core_ctx_lock_t guard(ctx);
  if (!ctx->postlogin || !ctx->postlogin->signing_key_jobs) return out;
  std::vector<job_ptr>& jobs = ctx->postlogin->signing_key_jobs->jobs;
  if (all) {
    out.swap(jobs);
    return out;
  }
  // Only the jobs whose worker has ended: joining them does not wait.
  for (auto it = jobs.begin(); it != jobs.end();) {
    if ((*it)->worker_done.load(std::memory_order_acquire)) {
      out.push_back(std::move(*it));
      it = jobs.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void join_all(const std::vector<job_ptr>& jobs) {
  for (const job_ptr& job : jobs) {
    if (job->worker.joinable()) job->worker.join();
  }
}

}  // namespace

core_signing_key_t::~core_signing_key_t() {
  if (!key_pem.empty()) OPENSSL_cleanse(&key_pem[0], key_pem.size());
}

int core_start_signing_key_job(core_ctx_t* ctx, const std::string& common_name, int bits, int days,
                               core_signing_key_done_fn done, core_signing_key_drop_fn drop, void* arg) {
  if (!ctx || !done || !drop) return 1;
  join_all(take_jobs(ctx, false));
  auto job = std::make_shared<key_job_t>();
  job->ctx = ctx;
  job->common_name = common_name;
  job->bits = bits;
  job->days = days;
  job->done = done;
  job->drop = drop;
  job->arg = arg;
  // Listed before the worker starts: a drop that comes at once finds it.
  {
    core_ctx_lock_t guard(ctx);
    jobs_of(ctx).push_back(job);
  }
  try {
    job->worker = std::thread(work, job);
  } catch (const std::system_error&) {
    core_ctx_lock_t guard(ctx);
    std::vector<job_ptr>& jobs = jobs_of(ctx);
    jobs.pop_back();
    return 1;
  }
  return 0;
}

void core_drop_signing_key_jobs(core_ctx_t* ctx) {
  if (!ctx) return;
  std::vector<job_ptr> jobs;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->postlogin || !ctx->postlogin->signing_key_jobs) return;
    jobs = ctx->postlogin->signing_key_jobs->jobs;
  }
  for (const job_ptr& job : jobs) {
    std::lock_guard<std::mutex> guard(job->mutex);
    job->dropped = true;
  }
}

void core_release_signing_key_jobs(core_ctx_t* ctx) {
  if (!ctx) return;
  core_drop_signing_key_jobs(ctx);
  const std::vector<job_ptr> jobs = take_jobs(ctx, true);
  join_all(jobs);
  core_ctx_lock_t guard(ctx);
  if (ctx->postlogin) {
    delete ctx->postlogin->signing_key_jobs;
    ctx->postlogin->signing_key_jobs = nullptr;
  }
}

void core_set_signing_key_job_hook(void (*hook)(int)) { g_hook.store(hook, std::memory_order_release); }
