/*
 * Answers load and save requests with a translated status message and a log warning, without
 * touching the project, and resets the import's fix-up state.
 */
#include "src/dynamic/xmeml/xmeml.h"

#include "lib/platform/log.h"
#include "src/dynamic/translate.h"

namespace {

void _status(Xml_State* xml, const char* text) {
  if (xml->services.status_message) xml->services.status_message(xml->services.user, text);
}

}  // namespace

void xml_load(Xml_State* xml, const std::string& path) {
  _status(xml, tr("Importing XML timelines is not available yet."));
  LOG_WARNF(xml->logger, "[xmeml] the XML timeline import is not built yet; nothing was loaded: %s", path.c_str());
}

void xml_save(Xml_State* xml, const std::string&) {
  _status(xml, tr("Exporting XML timelines is not available yet."));
  LOG_WARNF(xml->logger, "[xmeml] the XML timeline export is not built yet; nothing was written");
}

// The lists hold clip handles, so they are emptied together with the flag to keep entries of one
// project from being applied to the next.
void xml_import_reset(Xml_Import_Fixups* fixups) {
  fixups->streams.clear();
  fixups->texts.clear();
  fixups->changed = false;
}
