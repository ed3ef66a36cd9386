// The name layer for one command: started on the machine's host with its settings, the
// registry read as a driver reload reads it, shut down at the end of the command.
#pragma once
#include "platform_services.h"
#include "settings.h"

class NameSession {
 public:
  explicit NameSession(PlatformServices& platform);
  ~NameSession();
  NameSession(const NameSession&) = delete;
  NameSession& operator=(const NameSession&) = delete;

 private:
  Settings settings_;
};
