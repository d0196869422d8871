import QtQuick
import QtQuick.Controls

// Brings a StackView in line with a list of page descriptors: the pages it
// already shows (same key, same place) stay as they are, the rest is popped
// and pushed without transitions.
QtObject {
    function apply(stack, pages, componentOf, properties) {
        let kept = 0
        while (kept < stack.depth && kept < pages.length) {
            const item = stack.get(kept, StackView.DontLoad)
            if (!item || item.pageKey !== pages[kept].key) break
            ++kept
        }
        if (kept === 0) stack.clear(StackView.Immediate)
        else if (kept < stack.depth) stack.pop(stack.get(kept - 1, StackView.DontLoad), StackView.Immediate)
        for (let i = kept; i < pages.length; ++i) {
            const props = Object.assign({ page: pages[i], pageKey: pages[i].key }, properties)
            stack.push(componentOf(pages[i]), props, StackView.Immediate)
        }
    }
}
