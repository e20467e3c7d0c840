#include "src/dynamic/xmeml/xmeml.h"

#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

void xml_load(App_State* app, const std::string& path) {
  status_message_set(app, tr("Importing XML timelines is not available yet."));
  LOG_WARNF(app->logger, "[xmeml] the XML timeline import is not built yet; nothing was loaded: %s", path.c_str());
}

void xml_save(App_State* app, const std::string&) {
  status_message_set(app, tr("Exporting XML timelines is not available yet."));
  LOG_WARNF(app->logger, "[xmeml] the XML timeline export is not built yet; nothing was written");
}

void xml_import_reset(Xml_Import_Fixups* fixups) {
  fixups->streams.clear();
  fixups->texts.clear();
  fixups->changed = false;
}
