program {PROJECT_NAME};

uses
  Vcl.SvcMgr;

begin
  // A service application may set Application.DelayInitialize to True so that
  // Application.Initialize runs later, from the service's own thread, after the
  // service control dispatcher has started. Only services that register COM class
  // objects need this; events that fire before that point (such as OnCreate) then
  // run on an application that is not yet initialised.
  if not Application.DelayInitialize or Application.Installing then
    Application.Initialize;
  Application.Run;
end.
