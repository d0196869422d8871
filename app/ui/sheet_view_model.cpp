/*
 * Raises the opening count, resets, then announces, so sheetOpenChanged handlers run after the
 * reset.
 */
#include "ui/sheet_view_model.h"

namespace murvello::ui {

void SheetViewModel::sheetOpened() {
    ++opening_;
    open_ = true;
    resetForOpening();
    emit sheetOpenChanged();
}

void SheetViewModel::sheetClosed() {
    if (!open_) return;
    open_ = false;
    emit sheetOpenChanged();
}

}  // namespace murvello::ui
