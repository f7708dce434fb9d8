// qora_example_host: a host program that drives the whole SDK through QORAEx. It starts the SDK
// with a connection profile, answers the gateway's challenges from its command line or an
// answers file, logs in, logs off and ends the SDK.
//
//   qora_example_host --profile FILE [--profile-name NAME] [--answers FILE]
//                     [--user ID] [--password PW] [--new-password PW] [--activation-code CODE]
//                     [--activation-choice NAME] [--device-name NAME] [--email-code CODE]
//                     [--sms-code CODE] [--secret "QUESTION=ANSWER"]... [--data-dir DIR]
//                     [--log-level 0-7] [--timeout SECONDS] [--no-logoff] [--verbose]
//
// The profile may name a proxy and a trust root besides the gateway (see example_profile.h).
// --timeout bounds the whole run (30 s by default); a status that says the credentials are wrong
// or the user is blocked ends the run at once. Command-line answers override those of the answers
// file. Exit status: 0 logged in, logged off and ended; 1 usage; 2 the flow stopped (the last
// lines say why); 3 the SDK could not be ended.
#include "examples/example_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: qora_example_host --profile FILE [--profile-name NAME] [--answers FILE]\n"
               "         [--user ID] [--password PW] [--new-password PW] [--activation-code CODE]\n"
               "         [--activation-choice NAME] [--device-name NAME] [--email-code CODE] [--sms-code CODE]\n"
               "         [--secret \"QUESTION=ANSWER\"]... [--data-dir DIR] [--log-level 0-7]\n"
               "         [--timeout SECONDS] [--no-logoff] [--verbose]\n");
}

}  // namespace

int main(int argc, char** argv) {
  example::Options options;
  example::Answers from_command_line;
  std::string profile_path, profile_name, answers_path;
  bool verbose = false;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(1);
      }
      target = argv[++i];
    };
    std::string number;
    if (arg == "--profile") value(profile_path);
    else if (arg == "--profile-name") value(profile_name);
    else if (arg == "--answers") value(answers_path);
    else if (arg == "--user") value(from_command_line.user);
    else if (arg == "--password") value(from_command_line.password);
    else if (arg == "--new-password") value(from_command_line.new_password);
    else if (arg == "--activation-code") value(from_command_line.activation_code);
    else if (arg == "--activation-choice") value(from_command_line.activation_choice);
    else if (arg == "--device-name") value(from_command_line.device_name);
    else if (arg == "--email-code") value(from_command_line.email_code);
    else if (arg == "--sms-code") value(from_command_line.sms_code);
    else if (arg == "--data-dir") value(options.data_dir);
    else if (arg == "--secret") {
      std::string pair;
      value(pair);
      const size_t eq = pair.rfind('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--secret takes \"QUESTION=ANSWER\"\n");
        return 1;
      }
      from_command_line.secret_answers[pair.substr(0, eq)] = pair.substr(eq + 1);
    } else if (arg == "--log-level") {
      value(number);
      options.log_level = std::atoi(number.c_str());
    } else if (arg == "--timeout") {
      value(number);
      options.timeout_s = std::atoi(number.c_str());
    } else if (arg == "--no-logoff") {
      options.log_off = false;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      usage();
      return 1;
    }
  }
  if (profile_path.empty()) {
    usage();
    return 1;
  }
  std::string why;
  if (!example::load_profile(profile_path, profile_name, options.profile, why)) {
    std::fprintf(stderr, "profile: %s\n", why.c_str());
    return 1;
  }
  if (!answers_path.empty() && !example::load_answers(answers_path, options.answers, why)) {
    std::fprintf(stderr, "answers: %s\n", why.c_str());
    return 1;
  }
  // The command line wins over the file.
  const example::Answers& c = from_command_line;
  example::Answers& a = options.answers;
  for (auto field : {&example::Answers::user, &example::Answers::password, &example::Answers::new_password,
                     &example::Answers::activation_code, &example::Answers::activation_choice,
                     &example::Answers::device_name, &example::Answers::email_code, &example::Answers::sms_code}) {
    if (!(c.*field).empty()) a.*field = c.*field;
  }
  for (const auto& qa : c.secret_answers) a.secret_answers[qa.first] = qa.second;
  if (options.timeout_s <= 0) options.timeout_s = 30;
  if (verbose) {
    if (options.log_level == 0) options.log_level = 5;
    options.sdk_log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }

  const example::Result result = example::run_flow(options);
  std::fflush(stdout);
  std::fflush(stderr);
  if (result.core_left_running) {
    // The core's network thread still runs and the SDK offers no way to end it in this build:
    // leave without running the process's destructors under its feet.
    std::_Exit(3);
  }
  return result.ok ? 0 : 2;
}
