/*
 * Tells by linear search whether a media hash or a bin is selected; an empty selection gives
 * false.
 */
#include "src/dynamic/frontend/frontend.h"

bool media_selection_has(const Media_Selection* selection, Asset_Hash hash) {
  for (Asset_Hash h : selection->media)
    if (h == hash) return true;
  return false;
}

bool bin_selection_has(const Media_Selection* selection, Bin_ID bin) {
  for (Bin_ID b : selection->bins)
    if (b == bin) return true;
  return false;
}
