#ifndef SOURCE_HOSTING_EXECUTIONENVIROMENT_H
#define SOURCE_HOSTING_EXECUTIONENVIROMENT_H

// The component "EXECUTION ENVIROMENT" below the application: process-wide settings of
// the running program. Its one setting, "PROCESS AFFINITY MASK" (unsigned, default 0,
// installer level), names the processors the process may run on (bit n: processor n).
// The mask is applied to every thread of the process when the parameter is loaded at
// start-up and whenever an operator changes it; threads started later inherit it. 0
// leaves the affinity the system gave the process.
//
// A task, but without periodic work: its time slices do nothing. It can never be
// removed permanently.
//
// Logs at level 20: "Process afinity changed to <mask>" on success, "Process afinity not
// changed <errno>" when the system refuses the mask (which then changes nothing; the
// parameter keeps the refused value).

#include <atomic>
#include <cstdint>
#include <string>

#include "threads/DCTask.h"

namespace Application {

class ExecutionEnviroment : public DCTask {
 public:
  // The application passes ("MAIN", "EXECUTION ENVIROMENT", "") and itself. Visible,
  // visibility level 20; not an auto-delete task. owner: not owned.
  ExecutionEnviroment(const KeyLocation& location, DCObject* owner);
  ~ExecutionEnviroment() override;

  // The task initialisation, then "PROCESS AFFINITY MASK" (loading it applies it).
  ExecutionEnviroment& initialize() override;
  std::string type() const override;  // "ExecutionEnviroment"
  bool isType(const std::string& name) const override;
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::string verifyParameter(const DCParameter& parameter, const std::string& value) override;
  // "PROCESS AFFINITY MASK": applies the mask at once.
  ExecutionEnviroment& parameterModified(DCParameter& parameter) override;
  bool canRemovePermanently() const override;  // false

  // No periodic work.
  ExecutionEnviroment& timeSlice() override;
  ExecutionEnviroment& firstTimeSlice() override;
  ExecutionEnviroment& prepareToSuspend() override;
  ExecutionEnviroment& prepareToResume() override;

  std::uint32_t affinityMask() const { return affinityMask_.load(); }

 protected:
  // Own virtual operation: applies the mask to the process (nothing for 0).
  virtual void setAffinityMask();

 private:
  std::atomic<std::uint32_t> affinityMask_{0};  // target of "PROCESS AFFINITY MASK"
};

}  // namespace Application

#endif  // SOURCE_HOSTING_EXECUTIONENVIROMENT_H
