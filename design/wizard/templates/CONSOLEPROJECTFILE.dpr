program {PROJECT_NAME};

{$APPTYPE CONSOLE}

uses
  System.SysUtils;

begin
  try
    Write('Starting server... ');
    StartServer;
    Writeln('done.');
    Writeln;
    Write('Press ENTER to stop the server and quit.');
    Readln;
    Writeln;
    Write('Stopping server... ');
    StopServer;
    Writeln('done.');
  except
    on E: Exception do
      Writeln(E.ClassName, ': ', E.Message);
  end;
end.
