#include "src/dynamic/xmeml.h"

#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

void xml_load(App_State* app, const std::string& path) {
  status_message_set(app, tr("XML timeline import is not available yet."));
  LOG_INFOF(app->logger, "[xmeml] not imported, XML import is not available yet: %s", path.c_str());
}

bool xml_save(App_State* app, const std::string& path) {
  status_message_set(app, tr("XML timeline export is not available yet."));
  LOG_INFOF(app->logger, "[xmeml] not written, XML export is not available yet: %s", path.c_str());
  return false;
}

void xml_import_reset(Xml_Import_Fixups* fixups) {
  fixups->streams.clear();
  fixups->texts.clear();
  fixups->changed = false;
}
