# The property frame's faults: each stops the run (exit 2) with a message
# that says what is wrong, after what ran before it.
register
run fault_frame.d/no_frame.kiv
run fault_frame.d/tab.kiv
run fault_frame.d/twice.kiv
run fault_frame.d/page_open.kiv
run fault_frame.d/page_close.kiv
run fault_frame.d/page_first.kiv
run fault_frame.d/no_controls.kiv
run fault_frame.d/closed.kiv
run fault_frame.d/control.kiv
run fault_frame.d/unknown.kiv
