// Records that cross the bridge.

export interface SystemInfo {
  os: string;
  arch: string;
  diskFreeGb: number;
}

export interface ApiValidationResult {
  valid: boolean;
  endpoint: string;
  username: string | null;
  message: string;
}

export interface ProgressUpdate {
  taskId: string;
  status: string;
  progress: number;
  log: string | null;
}
