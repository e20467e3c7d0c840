/*
 * Applies the document's selection rules with the hold keys as they are down now, for starting
 * edits and for plain clicks. An edit start collects its participants, updates selection and
 * focus, and stores no undo step itself. A click marks the selection, changes it and stores a step
 * only if the mark differs.
 */
#include "src/dynamic/frontend_timeline/selection.h"

#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/main.h"

Selection_Holds selection_holds(const App_State* app) {
  return {action_hold_is_down(app, Action_Type::timeline_add_hold),
          action_hold_is_down(app, Action_Type::timeline_ignore_links_hold)};
}

std::vector<Clip*> clip_link_group_collect(App_State* app, Clip* clip) {
  return clip_link_group_collect(app->project.timeline, clip, selection_holds(app).ignore_links);
}

std::vector<Clip*> clip_edit_participants_collect(App_State* app, Clip* clip) {
  return clip_edit_participants_collect(app->project.timeline, clip, selection_holds(app));
}

std::vector<Clip*> clip_edit_begin(App_State* app, Clip* clip) {
  Timeline_Document* doc = app->project.timeline;
  Selection_Holds holds = selection_holds(app);
  std::vector<Clip*> participants = clip_edit_participants_collect(doc, clip, holds);
  // Tested before the clearing, which would make the clip count as unselected. Pressing a selected
  // clip keeps the selection, but with links ignored and no add hold it is still replaced.
  bool keep = holds.add || (clip_is_selected(doc, clip) && !holds.ignore_links);
  if (!keep) selection_clear(app);
  for (Clip* c : participants) clip_select(doc, c);
  clip_selection_add(doc, clip->handle, false);
  keyframes_deselect_all(doc);
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = clip->handle;
  return participants;
}

void clip_click_select(App_State* app, Clip* clip) {
  Timeline_Document* doc = app->project.timeline;
  if (clip_is_selected(doc, clip)) return;
  Selection_Holds holds = selection_holds(app);
  Selection_Mark before;
  // Has to be taken before the first change, or the comparison would find nothing to store.
  selection_mark_take(doc, &before);
  if (!holds.add) selection_clear(app);
  clip_selection_add(doc, clip->handle, !holds.ignore_links);
  selection_checkpoint_if_changed(app, before);
}

bool selection_checkpoint_if_changed(App_State* app, const Selection_Mark& before) {
  if (!selection_mark_changed(app->project.timeline, before)) return false;
  action_checkpoint(app, false, "Select clip");
  return true;
}
