// CKivControlApp: the module object. It adds nothing to the platform's
// control module: start-up and shut-down are the base's (making the class
// factories available and withdrawing them).
#pragma once

#include "platform/framework/framework.h"

namespace kiv {

class CKivControlApp : public COleControlModule {
 public:
  BOOL InitInstance() override;
  int ExitInstance() override;
};

// The module's factories, in the order they were built.
std::vector<COleObjectFactory*> ModuleFactories();

}  // namespace kiv
