// The module's shared library is made of the subsystem libraries; this unit only anchors it.
