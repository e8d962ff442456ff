register
run -
