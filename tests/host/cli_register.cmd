# nothing registered yet
typelib
run -
--module @MODULE@ register
--module /nonexistent/KivControl.so typelib >typelib.idl
--module /nonexistent/KivControl.so run -
--module @MODULE@ unregister
typelib
run -
# unregistering twice: the type library is gone, the module says so
--module @MODULE@ unregister
# the module's default is the one beside kivhost
register
# a module that cannot be used
--module /nonexistent/KivControl.so register
--module @WORK@/registry unregister
# options come before the command
register --module @MODULE@
register extra
