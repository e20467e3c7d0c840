/*
 * Answers an XML export request with a status message and a log line, writing no file.
 */
#include "src/dynamic/xmeml.h"

#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

void xml_save(App_State* app, const std::string&) {
  status_message_set(app, tr("Exporting XML timelines is not available yet."));
  LOG_WARNF(app->logger, "[xml] the XML timeline export is not built yet; nothing was written");
}
