// CCmdTarget: what can handle messages and commands through a message map.
#pragma once

#include "message_map.h"
#include "window_types.h"

class CCmdTarget {
 public:
  CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;
  virtual ~CCmdTarget() = default;

  // Runs the handler of command id (with its notify code) if this target's
  // map has one; returns whether it did.
  BOOL OnCmdMsg(UINT id, UINT notifyCode);

  // The map of the object's own class (derived classes override it).
  virtual const MessageMap& GetMessageMap() const;
  static const MessageMap& classMessageMap();
};
