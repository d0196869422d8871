import QtQuick
import Murvello

// A rounded box (radius) filled with a gradient token (spec).
GradientPaint {}
