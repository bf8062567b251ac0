// The application object of the window tests: the program's own, with the
// platform's help command counted on its way to CWinApp::OnHelp (which has
// nothing visible to show), so that a test can see F1 arrive.
#pragma once

#include "shell/transform_app.h"

namespace quelmar::testing_support {

class ObservedApp : public CTransformApp {
 public:
  int helpRequests = 0;

  const MessageMap& GetMessageMap() const override { return classMessageMap(); }
  static const MessageMap& classMessageMap() {
    static const MessageMap map(&CTransformApp::classMessageMap(),
                                {onCommand(ID_HELP, &ObservedApp::OnObservedHelp)});
    return map;
  }

 private:
  void OnObservedHelp() {
    ++helpRequests;
    OnHelp();
  }
};

inline ObservedApp& observedApp() {
  return static_cast<ObservedApp&>(*AfxGetApp());
}

// Whether the program's own application routes the help command to OnHelp.
inline bool programRoutesHelp() {
  return CTransformApp::classMessageMap().find(WM_COMMAND, 0, ID_HELP) != nullptr;
}

}  // namespace quelmar::testing_support
