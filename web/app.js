// The dashboard's script (placeholder until the page lands).
'use strict';
