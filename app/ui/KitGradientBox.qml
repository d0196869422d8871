import QtQuick
import Murvello

// A rounded box (radius) filled with one of the theme's gradients.
GradientPaint {}
