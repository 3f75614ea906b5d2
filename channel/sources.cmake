# The channel library's sources, one concern each; shared by channel/CMakeLists.txt and the fuzz build.
set(CANLIB_CHANNEL_SOURCES
  status.cpp            # Status and the names of operations, bus states, interface events
  bus_status.cpp        # the bus status from error frames
  channel_state.cpp     # the state's life, drop accounting
  open.cpp              # opening, options, adopting, closing, accessors
  interface_watch.cpp   # interface loss and return, rebind
  handlers.cpp          # handlers and dispatch
  control_messages.cpp  # time stamps and drop counter of a received frame
  receive.cpp           # the batched receive, its waits and errors
  send.cpp              # sending one frame
  periodic.cpp          # cyclic transmit by CAN_BCM
  channels_wait.cpp     # one wait on several channels
  can_link.cpp)         # the driver's view over rtnetlink (with libmnl where CANLIB_RTNETLINK is on)
list(TRANSFORM CANLIB_CHANNEL_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
