/*
 * Finds and runs command handlers by walking message maps from an object's own class towards the
 * root, so a derived entry hides a base one.
 */
#include "cmd_target.h"

const MessageMapEntry* MessageMap::find(UINT message, UINT notifyCode, UINT id) const {
  for (const MessageMap* map = this; map != nullptr; map = map->base_) {
    for (const MessageMapEntry& entry : map->entries_) {
      if (entry.message != message) continue;
      // Notify code and id matter only for WM_COMMAND; other messages match by number alone.
      if (message != WM_COMMAND || (entry.notifyCode == notifyCode && entry.id == id)) {
        return &entry;
      }
    }
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT notifyCode) {
  const MessageMapEntry* entry = GetMessageMap().find(WM_COMMAND, notifyCode, id);
  if (entry == nullptr) return FALSE;
  entry->invoke(*this, MAKEWPARAM(id, notifyCode), 0);
  return TRUE;
}

const MessageMap& CCmdTarget::GetMessageMap() const {
  return classMessageMap();
}

const MessageMap& CCmdTarget::classMessageMap() {
  // A null base ends the walk in find.
  static const MessageMap map(nullptr, {});
  return map;
}
