// CTransformApp: Quelmar's application object. Its start-up runs the main
// dialog modally and then lets the program end.
#pragma once

#include "platform/win_app.h"

class CTransformApp : public CWinApp {
 public:
  CTransformApp() = default;

  // Runs the main dialog; returns FALSE so that no message loop follows and
  // the program ends, however the dialog was closed.
  BOOL InitInstance() override;

  const MessageMap& GetMessageMap() const override { return classMessageMap(); }
  static const MessageMap& classMessageMap();
};
