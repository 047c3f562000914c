object {CONNMODULE_VARNAME}: {CONNMODULE_CLASSNAME}
  OldCreateOrder = True
  Height = 198
  Width = 282
end
