#ifndef TESTS_FUZZ_SUPPORT_CONFINEMENT_H
#define TESTS_FUZZ_SUPPORT_CONFINEMENT_H

// Confinement of a fuzz target that drives a running tree. The commands it sends may
// name any path or host (an operator may point a purger at "/", a log at a file of the
// checkout, a file mover at an FTP server anywhere), and the fuzzer composes such lines
// out of the seed inputs sooner or later. Confined, they fail instead of deleting files
// or reaching the network:
// - a mount namespace of the process's own, in which every file system is read-only
//   except $TMPDIR (the work directory lies in it) and what libFuzzer writes: the corpus
//   directories of the command line and the directory of -artifact_prefix (or of
//   -exact_artifact_path);
// - a network namespace of its own with only the loopback interface, up;
// - the current directory is the work directory, so that relative paths stay in it; the
//   relative paths of the command line are made absolute first.
// As root the namespaces are made directly, otherwise inside a user namespace.

namespace fuzz {

// For LLVMFuzzerInitialize, before any thread starts; argc and argv are its arguments
// (libFuzzer reads them after the call). Prints what it did to standard error. Throws
// std::runtime_error when the process cannot be confined.
void confine(int* argc, char*** argv);

// After confine: inside the namespace the program's PAM service (kPamService) checks
// passwords with pam_unix alone and without its pause after a failure (about two
// seconds, slept with nothing else to do), so that a target whose inputs try LOGIN does
// not spend most of its time asleep. The accounts and their rules stay the system's.
// Prints what it did; when the service has no file in /etc/pam.d nothing is replaced
// and it says so.
void withoutLoginPause();

}  // namespace fuzz

#endif  // TESTS_FUZZ_SUPPORT_CONFINEMENT_H
