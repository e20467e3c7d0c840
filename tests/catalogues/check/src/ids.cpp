// Messages for the catalogue check's fixtures, written as the program's are.
void fixture() {
  tr("Save");
  tr_format("%v clips split", 3);
  tr_format("Could not open \"%s\"", path);
  menu_translate_callback("Open…");
  action_checkpoint(app, true, "Clip moved");
  script_checkpoint(ctx, "Script");
  tr("Rendered at %.2f fps\nDone");
  ui_translate_callback(variable);  // not a literal: not a message
  gettext("Not one of ours");
}
