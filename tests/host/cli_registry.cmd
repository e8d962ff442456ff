--registry @WORK@/explicit register
--registry=@WORK@/explicit run -
run -
KIV_REGISTRY=@WORK@/fromenv register
KIV_REGISTRY=@WORK@/fromenv run -
KIV_REGISTRY=@WORK@/fromenv --registry @WORK@/explicit unregister
KIV_REGISTRY=@WORK@/fromenv --registry @WORK@/explicit run -
KIV_REGISTRY=@WORK@/fromenv run -
KIV_REGISTRY= HOME=@WORK@/home XDG_DATA_HOME= register
KIV_REGISTRY= HOME=@WORK@/home XDG_DATA_HOME= run -
KIV_REGISTRY= HOME=@WORK@/other XDG_DATA_HOME=@WORK@/home/.local/share run -
KIV_REGISTRY= HOME=@WORK@/other XDG_DATA_HOME= run -
