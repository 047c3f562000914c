// ZethHttpConfig: lists, adds and removes the URL reservations and SSL certificate bindings
// of the HTTP Server API. On this platform the API is the in-memory one, so what the tool
// changes lasts as long as it runs; certificates come from the stores below the store root
// (ZETH_CERT_STORE_ROOT).
#include <QApplication>

#include "tools/httpsysconfig/Tavik.HttpSys.MemoryApi.h"
#include "tools/httpsysconfig/ui/MainForm.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZethHttpConfig"));  // the title of error boxes
  Zeth::TMemoryHttpApi::Install();
  Zeth::TForm1 Form1;
  Form1.show();
  return QApplication::exec();
}
