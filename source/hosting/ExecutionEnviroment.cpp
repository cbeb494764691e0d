/*
 * Ties one parameter to an atomic mask and applies that mask to the process. The parameter writes
 * affinityMask_, parameterModified() recognises it by name, and setAffinityMask() reads the value
 * back and makes the platform call. Type names and other parameters fall through to DCTask, and
 * commands and value checks go straight to it.
 */
#include "hosting/ExecutionEnviroment.h"

#include <memory>
#include <system_error>

#include "components/DCParameter.h"
#include "platform/Process.h"

namespace Application {

namespace {
constexpr const char* kAffinityMask = "PROCESS AFFINITY MASK";
constexpr std::uint32_t kAffinityLogLevel = 20;
}  // namespace

ExecutionEnviroment::ExecutionEnviroment(const KeyLocation& location, DCObject* owner)
    : DCTask(location, owner, "EXECUTION ENVIROMENT", false, kVisible, kAdministratorLevel) {}

ExecutionEnviroment::~ExecutionEnviroment() = default;

ExecutionEnviroment& ExecutionEnviroment::initialize() {
  DCTask::initialize();
  // The parameter keeps the address of affinityMask_, so it must not be used after this object is
  // gone.
  addParameter(std::make_unique<DCParameter>(
      kAffinityMask, Unsigned, &affinityMask_, mutableKeyLocation(),
      "Specifies process affinity mask", "0", DCParameter::kInstallerChangeable));
  return *this;
}

std::string ExecutionEnviroment::type() const { return "ExecutionEnviroment"; }

bool ExecutionEnviroment::isType(const std::string& name) const {
  return name == "ExecutionEnviroment" || DCTask::isType(name);
}

std::string ExecutionEnviroment::processInput(const std::string& command,
                                              std::uint32_t accessLevel,
                                              const std::string& userName) {
  return DCTask::processInput(command, accessLevel, userName);
}

std::string ExecutionEnviroment::verifyParameter(const DCParameter& parameter,
                                                 const std::string& value) {
  return DCTask::verifyParameter(parameter, value);
}

ExecutionEnviroment& ExecutionEnviroment::parameterModified(DCParameter& parameter) {
  if (parameter.name() == kAffinityMask) {
    // The new value is not passed along; it is read from affinityMask_, which must already hold it
    // at this point.
    setAffinityMask();
  } else {
    DCTask::parameterModified(parameter);
  }
  return *this;
}

bool ExecutionEnviroment::canRemovePermanently() const { return false; }

ExecutionEnviroment& ExecutionEnviroment::timeSlice() { return *this; }
ExecutionEnviroment& ExecutionEnviroment::firstTimeSlice() { return *this; }
ExecutionEnviroment& ExecutionEnviroment::prepareToSuspend() { return *this; }
ExecutionEnviroment& ExecutionEnviroment::prepareToResume() { return *this; }

void ExecutionEnviroment::setAffinityMask() {
  // Loaded once, so the value tested, applied and logged is the same even if another thread
  // changes the parameter meanwhile.
  const std::uint32_t mask = affinityMask_.load();
  if (mask == 0) {
    return;  // the process keeps the affinity the system gave it
  }
  try {
    // A mask of 5 (binary 101) selects processors 0 and 2, and the log shows it in decimal as 5.
    Tessam::setProcessAffinity(mask);
    logSysError(kAffinityLogLevel, "Process afinity changed to %u", mask);
  } catch (const std::system_error& e) {
    // The refusal stops here, so it ends neither start-up nor the operator's command; exceptions
    // of other types still pass through. The cast matches the signed error code to the %u in the
    // format.
    logSysError(kAffinityLogLevel, "Process afinity not changed %u",
                static_cast<unsigned>(e.code().value()));
  }
}

}  // namespace Application
